/*
 * Gives the driver tests a scratch directory that removes itself, whole-file reading and writing,
 * and a file that takes the place of a console stream. CaptureFile reads its text back by path, so
 * the TempDir it was made in must outlive it.
 */
#pragma once
// Helpers for the driver tests: temporary directories and capturing console output.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zup::test {

class TempDir {
public:
  TempDir() {
    // mkdtemp() replaces the six X characters in place, so it needs a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zup-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened yields an empty string, the same as an empty file.
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// A file standing in for a console stream.
class CaptureFile {
public:
  explicit CaptureFile(const TempDir& dir, const std::string& name) : path_(dir.file(name)) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  ~CaptureFile() { ::close(fd_); }
  int fd() const { return fd_; }
  std::string text() const { return readFile(path_); }

private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace zup::test
