/*
 * Mails an archive by running another program and feeding it through a pipe. sendByMail splits and
 * checks the address setting, then either hands the archive to sendmail as a base64 MIME message
 * or opens the desktop's mail composer. Both ways go through runWithInput, which starts the
 * program, lets a callback write its standard input and waits for exit code 0. Failures travel up
 * as false, and sendByMail prints the one message for them. The archive is deleted, if asked for,
 * after success only.
 */
#include "zup/driver/cmd_mail.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "zup/driver/console.h"
#include "zup/driver/file_handle.h"
#include "zup/driver/messages.h"
#include "zup/driver/platform.h"

extern char** environ;

namespace zup {

namespace {

// Recipients split at ';' or ','; blanks after a separator are skipped.
std::vector<std::string> splitAddresses(std::string_view text) {
  std::vector<std::string> result;
  std::string current;
  // Starting as if after a separator also drops leading blanks. Blanks inside or behind an address
  // stay: "a; b ,,c" gives "a", "b " and "c", the empty item being skipped.
  bool afterSeparator = true;
  for (const char c : text) {
    if (c == ';' || c == ',') {
      if (!current.empty()) result.push_back(current);
      current.clear();
      afterSeparator = true;
      continue;
    }
    if (afterSeparator && (c == ' ' || c == '\t')) continue;
    afterSeparator = false;
    current += c;
  }
  if (!current.empty()) result.push_back(current);
  return result;
}

// An address that could add header lines or be taken for an option is refused.
bool isSafeAddress(std::string_view address) {
  if (address.empty() || address[0] == '-') return false;
  for (const char c : address) {
    // The cast keeps UTF-8 bytes from 128 up, which are negative where char is signed, from
    // counting as control characters.
    if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
  }
  return true;
}

std::string attachmentName(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (char& c : name) {
    // The name is placed inside a quoted header parameter, where a quote, backslash or line break
    // would end or garble it.
    if (static_cast<unsigned char>(c) < 32 || c == '"' || c == '\\') c = '_';
  }
  return name;
}

// Encodes one line, padding with '=' when size is no multiple of three: the two bytes "Ma" give
// "TWE=". Only the last line of a message may have such a size, or padding would land in the
// middle of the data.
void appendBase64Line(std::string& out, const unsigned char* data, std::size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < size; i += 3) {
    const unsigned b0 = data[i];
    const unsigned b1 = i + 1 < size ? data[i + 1] : 0;
    const unsigned b2 = i + 2 < size ? data[i + 2] : 0;
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out += i + 1 < size ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
    out += i + 2 < size ? kAlphabet[b2 & 63] : '=';
  }
  out += "\r\n";
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // A pipe may take just part of the data, so the rest is offered again; an interrupted call is
    // repeated.
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Runs `argv` (searched in PATH) with `input` fed from `feed`; true when it ran and exited with 0.
template <typename Feed>
bool runWithInput(const std::vector<std::string>& args, Feed feed) {
  int pipeFds[2];
  // Close-on-exec keeps the child from inheriting the write end, which would stop it from ever
  // seeing end of input. The copy made on descriptor 0 loses that flag and stays open.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  std::vector<char*> argv;
  // posix_spawnp wants writable strings, so argv points into this copy, which must outlive the
  // call.
  std::vector<std::string> store = args;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[0]);
  if (rc != 0) {
    ::close(pipeFds[1]);
    return false;
  }
  // A helper that stops reading must not end this process.
  struct sigaction ignore {
  }, previous{};
  // Set after the spawn, because an ignored signal would be inherited by the helper. A broken pipe
  // now makes write fail, and writeAll returns false.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  const bool fed = feed(pipeFds[1]);
  ::close(pipeFds[1]);
  sigaction(SIGPIPE, &previous, nullptr);
  int status = 0;
  // The write end is closed by now; a helper reading up to end of input would otherwise never exit
  // and this wait would hang.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return fed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool sendWithSendmail(const std::string& path, const std::vector<std::string>& recipients) {
  FileHandle archive;
  archive.reportErrors = false;
  // Opened before sendmail is started, so an unreadable archive sends no message.
  if (!archive.open(path)) return false;

  // "-oi" keeps a line with a lone dot from ending the message, and "--" ends the options.
  std::vector<std::string> args = {"sendmail", "-oi", "--"};
  args.insert(args.end(), recipients.begin(), recipients.end());
  const std::string name = attachmentName(path);
  // A fixed text will do: base64 has neither '-' nor '_', so no body line can look like the
  // boundary.
  const std::string boundary = "=_zup_attachment_boundary";
  std::string header = "To: ";
  for (std::size_t i = 0; i < recipients.size(); ++i) header += (i ? ", " : "") + recipients[i];
  header += "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary +
            "\"\r\n\r\n--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"" + name +
            "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name +
            "\"\r\n\r\n";

  auto feed = [&](int fd) {
    if (!writeAll(fd, header)) return false;
    unsigned char buffer[57 * 256];  // a whole number of 76-character base64 lines
    std::string encoded;
    for (;;) {
      std::size_t filled = 0;
      // Short reads are collected until the buffer is full, so that padding can occur in the last
      // block only.
      while (filled < sizeof buffer) {
        const int64_t n = archive.read(buffer + filled, sizeof buffer - filled);
        if (n < 0) return false;
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
      }
      if (filled == 0) break;
      encoded.clear();
      for (std::size_t i = 0; i < filled; i += 57)
        appendBase64Line(encoded, buffer + i, std::min<std::size_t>(57, filled - i));
      if (!writeAll(fd, encoded)) return false;
      if (filled < sizeof buffer) break;
    }
    // The last base64 line ended with a line break, so the closing boundary starts a line of its
    // own.
    return writeAll(fd, "--" + boundary + "--\r\n");
  };
  const bool sent = runWithInput(args, feed);
  (void)archive.close();
  return sent;
}

// Without an address the user's mail composer is opened with the attachment.
bool openComposer(const std::string& path) {
  std::string full = systemName(path, {});
  // Made absolute so that it still names the file for a program with another working directory; if
  // getcwd fails, the relative path is passed on.
  if (full.empty() || full[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) full = std::string(cwd) + "/" + full;
  }
  return runWithInput({"xdg-email", "--attach", full}, [](int) { return true; });
}

}  // namespace

bool sendByMail(std::string_view archiveFile, std::string_view address) {
  std::string_view wanted = address == "@" ? std::string_view() : address;
  bool deleteAfterSending = false;
  if (!wanted.empty() && wanted[0] == '.') {
    deleteAfterSending = true;
    wanted.remove_prefix(1);
  }
  const std::vector<std::string> recipients = splitAddresses(wanted);
  const std::string path(archiveFile);

  bool sent = false;
  bool safe = true;
  // One refused address stops the whole sending, also for the other recipients.
  for (const std::string& r : recipients) safe = safe && isSafeAddress(r);
  if (safe) sent = recipients.empty() ? openComposer(path) : sendWithSendmail(path, recipients);

  if (!sent) {
    printError(messageText(msg::CannotEmail), path.c_str());
    return false;
  }
  if (deleteAfterSending) ::unlink(systemName(path, {}).c_str());
  return true;
}

}  // namespace zup
