#pragma once
// The string search of the find command (i[par]=<str>): every piece of a file's unpacked data
// is searched for the string; the first match in a file is reported once, with a line of
// context around it. Matches across pieces are found: the end of the previous piece is kept
// and searched together with the next one.

#include <cstddef>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zup {

class TextSearch {
 public:
  // Bytes of the previous piece searched again with the next one.
  static constexpr size_t kCarry = 1024;

  // `command` is the command word: the letters between "I" and "=" are its parameters (c
  // case-sensitive, i case-insensitive, the default; h the string is hexadecimal bytes,
  // matched case-sensitively; t also the string in the archive code page and in UTF-16), the
  // rest is the string.
  explicit TextSearch(std::string_view command);

  // A new file: the search starts again for it. With an empty string it is found at once.
  void beginFile(std::string archiveName, std::string fileName);
  TextSearch(const TextSearch&) = delete;
  TextSearch& operator=(const TextSearch&) = delete;

  // One piece of the file's unpacked data.
  void feed(const uint8_t* data, size_t size);

  // Whether the current file was found, and the context line of its match ("" for an empty
  // search string).
  [[nodiscard]] bool found() const { return found_; }
  [[nodiscard]] const std::string& context() const { return context_; }
  [[nodiscard]] const std::vector<std::string>& patterns() const { return patterns_; }

  // The context of a match at `pos` in `data`: from the last line break at most 50 bytes
  // before it, up to 69 bytes, cut at the next line break, control characters shown as
  // blanks, leading blanks dropped.
  [[nodiscard]] static std::string contextLine(std::string_view data, size_t pos);
  // Hexadecimal text as bytes: blanks skipped, an invalid digit counts 0, an odd last digit
  // is the high half of a byte.
  [[nodiscard]] static std::string hexBytes(std::string_view text);

 private:
  void report();

  // Horspool's search: a pattern and, for every byte, how far the window may move when that
  // byte ends it. Without case sensitivity the pattern is in lower case and both cases of its
  // letters get the same distance, so the data is never folded as a whole.
  struct Pattern {
    std::string bytes;
    std::array<uint32_t, 256> skip{};
  };
  [[nodiscard]] size_t findIn(const Pattern& pattern, std::string_view data) const;

  std::vector<std::string> patterns_;  // folded to lower case when !caseSensitive_
  std::vector<Pattern> searchers_;     // one per pattern
  size_t longest_ = 1;                 // the longest pattern's length
  bool caseSensitive_ = false;
  bool empty_ = false;
  std::string archiveName_, fileName_;
  bool found_ = false;
  std::string context_;
  std::string window_;  // the end of the previous pieces, at most kCarry bytes
};

}  // namespace zup
