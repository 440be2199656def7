/*
 * Turns the raw bytes of a comment source into UTF-8 text. Both readers fill one buffer through
 * readAll and pass the result to commentAsUtf8. readComment takes the literal name "stdin" as
 * standard input, so a file of that name needs a path such as "./stdin".
 */
#include "zup/update/comment_text.h"

#include <unistd.h>

#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/file_handle.h"
#include "zup/driver/platform.h"

namespace zup {

namespace {

std::string readAll(FileHandle& file, bool& atEnd) {
  std::string text(kMaxCommentSize, '\0');
  size_t got = 0;
  atEnd = false;
  // One read may return less than asked, as pipes do, so reading goes on until the buffer is full.
  // A text of exactly kMaxCommentSize bytes leaves atEnd false.
  while (got < kMaxCommentSize) {
    const int64_t n = file.read(text.data() + got, kMaxCommentSize - got);
    // A failed read also counts as the end: the bytes got so far are kept.
    if (n <= 0) {
      atEnd = true;
      break;
    }
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

}  // namespace

std::string commentAsUtf8(std::string text) {
  if (isValidUtf8(text)) return text;
  return oemToUtf8(text);
}

std::string readCommentFromInput(bool& atEnd) {
  FileHandle input;
  input.reportErrors = false;
  input.removeOnAbort = false;
  input.useStandard(StdKind::InOut);
  std::string text = readAll(input, atEnd);
  // A terminal can be read again after an end of input (Ctrl+D); a pipe or a file cannot.
  if (atEnd && isatty(STDIN_FILENO)) atEnd = false;
  return commentAsUtf8(std::move(text));
}

std::string readComment(const std::string& source) {
  if (source == "stdin") {
    printMessage("\nReading comment from stdin\n");
    bool atEnd = false;
    return readCommentFromInput(atEnd);
  }
  printMessage("\nReading comment from %s", source.c_str());
  FileHandle file;
  file.reportErrors = false;
  file.removeOnAbort = false;
  if (!file.open(source)) reportOpenErrorAndExit(source);
  bool atEnd = false;
  return commentAsUtf8(readAll(file, atEnd));
}

}  // namespace zup
