#pragma once
// Every file zup reads or writes, and the standard streams, go through FileHandle. Opened and
// created files are entered in the open-file registry so that an abort can close them and
// delete those still being created.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace zup {

enum class SeekOrigin { Start, Current, End };
// 0 ordinary file, 1 standard input/output, 2 standard error.
enum class StdKind { None = 0, InOut = 1, Error = 2 };

// The count that means "to the end of the file" for copyTo and crcOfRange.
inline constexpr int64_t kWholeFile = int64_t(0x80000000) << 32;

class FileHandle {
public:
  FileHandle();
  ~FileHandle();  // a created file still open is removed (removeOnAbort), others are closed
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Opens an existing file for reading (and writing with `update`). The UTF-16 name, when
  // given, is the one used. Sets notFound() when the file does not exist.
  [[nodiscard]] bool open(std::string_view name, std::u16string_view wideName = {}, bool update = false,
                          bool shared = false);
  // open; on failure "Cannot open" is reported and the process goes on.
  [[nodiscard]] bool openOrWarn(std::string_view name, std::u16string_view wideName = {});
  // open; on failure "Cannot open" and exit 6.
  void openOrExit(std::string_view name, std::u16string_view wideName = {});
  // Creates (replacing) a file for reading and writing; marks it created.
  [[nodiscard]] bool create(std::string_view name, std::u16string_view wideName = {});
  // create; on failure "Cannot create" and exit 9.
  void createOrExit(std::string_view name, std::u16string_view wideName = {});
  // Creates a file without a name in directory `dir` (mode 0600) that messages call `name`:
  // nothing of it stays behind when the process dies, however it dies. False (errno set) when
  // the file system cannot make one.
  [[nodiscard]] bool createUnnamed(std::string_view dir, std::string_view name);
  // Gives an unnamed file the name `path` (in the file system it was made in); from then on it
  // is an ordinary created file. False (errno set) when the link fails.
  [[nodiscard]] bool linkAs(std::string_view path);
  // Makes this object standard input/output (InOut) or standard error.
  void useStandard(StdKind kind);

  // Closes the file and takes it out of the registry. A failed close with reportErrors ends
  // the process (exit 2); without it, false.
  bool close();
  // For a created, still open ordinary file with removeOnAbort: close and delete it.
  bool removeIfCreated();
  // Renames the file (open or closed); on success the name becomes newName.
  [[nodiscard]] bool renameTo(std::string_view newName);
  // Deletes a closed file by its name.
  bool deleteFile();

  // Bytes read, 0 at the end, -1 on error (only without reportErrors). Standard input is read
  // in pieces of at most 20000 bytes; a closed pipe is the end of input.
  int64_t read(void* buffer, size_t size);
  // Writes everything or fails. Failures with reportErrors offer Retry, then end the process
  // (exit 5). Standard streams are written in pieces of at most 16384 bytes.
  bool write(const void* buffer, size_t size);
  bool seek(int64_t offset, SeekOrigin origin = SeekOrigin::Start);
  int64_t tell();
  int64_t length();
  bool truncateHere();
  bool preallocate(int64_t size);
  bool isDevice() const;
  // Sets the times given (nullptr leaves a time unchanged; creation time cannot be set on Linux).
  bool setTimes(const timespec* creation, const timespec* modification, const timespec* access);
  void writeFormatted(const char* format, ...);
  // The next byte, 0 when nothing could be read.
  uint8_t getByte();
  // Copies from the current position to `target` in 64 KiB pieces; count or kWholeFile.
  int64_t copyTo(FileHandle& target, int64_t count);
  // Complemented CRC32 of the first `count` bytes (or kWholeFile) from position 0.
  uint32_t crcOfRange(int64_t count);

  bool isOpen() const { return fd_ >= 0 || stdKind_ != StdKind::None; }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  const std::u16string& wideName() const { return wideName_; }
  // The name as given to the system (UTF-8).
  const std::string& systemPath() const { return path_; }
  StdKind stdKind() const { return stdKind_; }
  bool created() const { return created_; }
  bool unnamed() const { return unnamed_; }
  bool notFound() const { return notFound_; }
  bool readErrorSeen() const { return readErrorSeen_; }
  bool written() const { return written_; }
  uint32_t closeCount() const { return closeCount_; }

  bool removeOnAbort = true;
  bool reportErrors = true;
  bool tolerateReadErrors = false;
  bool shareWrite = false;
  // Writes skip runs of at least kMinHole zero bytes (and writes that are all zeros) with a
  // seek, so they become holes and a sparse file stays sparse; the bytes read back are the
  // same. finishSparse() (also run by close) gives the file its size when it ends in a hole.
  bool sparseWrites = false;
  static constexpr size_t kHoleBlock = 4096;
  static constexpr size_t kMinHole = 16 * kHoleBlock;
  bool finishSparse();

private:
  friend struct FileRegistry;
  int64_t readOnce(void* buffer, size_t size);
  int64_t readTolerant(void* buffer, size_t size);
  // Writes everything; on failure `done` tells how much went out first.
  bool writeOnce(const void* buffer, size_t size, size_t& done);
  bool writePlain(const void* buffer, size_t size);
  bool writeSparse(const uint8_t* buffer, size_t size);
  void setNames(std::string_view name, std::u16string_view wideName);
  // Closes a file still open and forgets the state of the previous one.
  void startOver(std::string_view name, std::u16string_view wideName);
  // lseek that keeps pos_.
  off_t rawSeek(off_t offset, int whence);

  int fd_ = -1;
  std::string name_;
  std::u16string wideName_;
  std::string path_;
  StdKind stdKind_ = StdKind::None;
  bool created_ = false;
  bool unnamed_ = false;
  bool notFound_ = false;
  bool readErrorSeen_ = false;
  bool written_ = false;
  // The last sparse write ended in a hole, or a seek moved the position: finishSparse() must
  // check the file's size. Otherwise the size is where the last write ended.
  bool holeAtEnd_ = false;
  // Where the descriptor's offset stands, kept by every read, write and seek of this class; -1:
  // not known (after a failure), asked of the system at the next need.
  off_t pos_ = -1;
  uint32_t closeCount_ = 0;
};

// Closes every registered file and deletes those created with removeOnAbort. Returns false when
// some file could not be closed or deleted (it then stays registered).
bool cleanupOpenFiles();
// Number of files in the registry (for tests).
size_t openFileCount();

}  // namespace zup
