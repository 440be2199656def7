/*
 * Searches file data that arrives in pieces for a text in one or more byte forms and prints the
 * first hit with the line around it. The constructor turns the command into distinct patterns with
 * skip tables. For each file, beginFile resets the state and feed then takes the pieces in order,
 * keeping the end of the earlier data so that matches and context can cross a boundary. After a
 * hit, the rest of that file is ignored.
 */
#include "zup/archive/text_search.h"

#include <algorithm>
#include <cwctype>

#include "zup/driver/console.h"
#include "zup/driver/platform.h"

namespace zup {

namespace {

constexpr size_t kContextBefore = 50;
// The length of the whole excerpt, including the part before the match.
constexpr size_t kContextLength = 69;

// Changes ASCII letters alone and independently of the locale. One byte stays one byte, so folded
// patterns keep their length and match offsets hold for the original data.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string foldAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lowerAscii);
  return out;
}

std::string utf16Bytes(std::u16string_view text) {
  std::string out;
  // The low byte goes first, so "A" becomes 41 00.
  for (const char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// The text with every letter in one case (the system's case rules), as UTF-8.
std::string withCase(std::string_view text, bool upper) {
  std::u32string wide = utf8ToUtf32(text);
  for (char32_t& c : wide)
    c = upper ? upperChar(c) : static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
  return utf32ToUtf8(wide);
}

bool isBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

std::string TextSearch::hexBytes(std::string_view text) {
  std::string out;
  int half = -1;
  for (const char c : text) {
    // Blanks are skipped even between the two digits of a byte.
    if (c == ' ' || c == '\t') continue;
    int digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (half < 0) {
      half = digit;
    } else {
      out.push_back(static_cast<char>(half << 4 | digit));
      half = -1;
    }
  }
  // A single last digit becomes the high half of a byte: "4A 5" gives 4A 50.
  if (half >= 0) out.push_back(static_cast<char>(half << 4));
  return out;
}

TextSearch::TextSearch(std::string_view command) {
  const size_t equals = command.find('=');
  // The first character is the command letter, so the command must not be empty. "ic=Text" gives
  // the parameter c and the text Text; without an equals sign both are empty.
  const std::string_view params = command.substr(1, equals == std::string_view::npos ? 0 : equals - 1);
  const std::string text(equals == std::string_view::npos ? std::string_view() : command.substr(equals + 1));
  bool hex = false, allForms = false;
  for (const char p : params) {
    switch (lowerAscii(p)) {
      case 'c': caseSensitive_ = true; break;
      case 'i': caseSensitive_ = false; break;
      case 'h': hex = true; break;
      case 't': allForms = true; break;
      default: break;
    }
  }
  // Applied after all parameters are read, so their order does not matter. Folding would alter the
  // bytes that were asked for.
  if (hex) caseSensitive_ = true;
  std::vector<std::string> forms;
  if (hex) {
    forms.push_back(hexBytes(text));
  } else {
    forms.push_back(text);
    if (!caseSensitive_ && !isPlainAscii(text)) {
      // Letters beyond ASCII: the whole text in either case.
      forms.push_back(withCase(text, false));
      forms.push_back(withCase(text, true));
    }
    if (allForms) {
      // The count is taken before the loop because the loop appends to the same vector. Three
      // forms grow to nine.
      const size_t plain = forms.size();
      for (size_t i = 0; i < plain; ++i) {
        forms.push_back(utf8ToOem(forms[i]));
        forms.push_back(utf16Bytes(utf8ToUtf16(forms[i])));
      }
    }
  }
  // Has to be read before the loop below moves the strings out.
  empty_ = forms.front().empty();
  for (std::string& form : forms) {
    if (!caseSensitive_) form = foldAscii(form);
    // Forms often coincide after folding, and a duplicate would only repeat the search.
    if (!form.empty() && std::find(patterns_.begin(), patterns_.end(), form) == patterns_.end())
      patterns_.push_back(std::move(form));
  }
  for (const std::string& bytes : patterns_) {
    longest_ = std::max(longest_, bytes.size());
    Pattern pattern;
    pattern.bytes = bytes;
    // A byte that does not occur in the pattern lets the search move by the full length. For
    // "test" the table holds t 3, e 2 and s 1. The last byte is left out of the loop, since its
    // distance of 0 would stop the search from advancing.
    pattern.skip.fill(static_cast<uint32_t>(bytes.size()));
    for (size_t k = 0; k + 1 < bytes.size(); ++k) {
      const auto c = static_cast<unsigned char>(bytes[k]);
      const auto distance = static_cast<uint32_t>(bytes.size() - 1 - k);
      pattern.skip[c] = distance;
      // The table is indexed with unfolded data bytes, so the capital needs the same distance.
      if (!caseSensitive_ && c >= 'a' && c <= 'z') pattern.skip[c - 'a' + 'A'] = distance;
    }
    searchers_.push_back(pattern);
  }
}

size_t TextSearch::findIn(const Pattern& pattern, std::string_view data) const {
  const std::string& p = pattern.bytes;
  const size_t m = p.size();
  if (m == 0 || data.size() < m) return std::string::npos;
  const auto* hay = reinterpret_cast<const unsigned char*>(data.data());
  const auto* needle = reinterpret_cast<const unsigned char*>(p.data());
  // Compares from the end backwards, then moves on by the skip of the data byte under the
  // pattern's last position. The pattern is already folded, so just the data is folded here.
  for (size_t i = 0; i + m <= data.size(); i += pattern.skip[hay[i + m - 1]]) {
    size_t j = m;
    if (caseSensitive_) {
      while (j > 0 && hay[i + j - 1] == needle[j - 1]) --j;
    } else {
      while (j > 0 && static_cast<unsigned char>(lowerAscii(static_cast<char>(hay[i + j - 1]))) == needle[j - 1]) --j;
    }
    if (j == 0) return i;
  }
  return std::string::npos;
}

void TextSearch::beginFile(std::string archiveName, std::string fileName) {
  archiveName_ = std::move(archiveName);
  fileName_ = std::move(fileName);
  found_ = false;
  context_.clear();
  window_.clear();
  // An empty text matches any file. It is reported at once, and found_ makes feed ignore the data.
  if (empty_) {
    found_ = true;
    printMessage("\nFound  %s", archiveName_.c_str());
    printMessage(" / %s", fileName_.c_str());
  }
}

void TextSearch::feed(const uint8_t* data, size_t size) {
  if (found_ || patterns_.empty() || size == 0) return;
  const std::string_view piece(reinterpret_cast<const char*>(data), size);
  // A match that starts in the kept end of the previous piece lies within it and the first
  // bytes of this one; a later one lies in this piece, which is searched where it is.
  const size_t overlap = std::min(size, longest_ - 1);
  const size_t kept = window_.size();
  window_.append(piece.substr(0, overlap));
  size_t first = std::string::npos;
  for (const Pattern& pattern : searchers_) first = std::min(first, findIn(pattern, window_));
  if (first == std::string::npos) {
    for (const Pattern& pattern : searchers_) {
      const size_t at = findIn(pattern, piece);
      // The offset is counted from the start of the kept bytes, as for a hit in the window.
      if (at != std::string::npos) first = std::min(first, kept + at);
    }
  }
  // Takes the overlap off again; otherwise the appends below would add those bytes twice.
  window_.resize(kept);
  if (first != std::string::npos) {
    found_ = true;
    // Adds the piece up to the match and one excerpt length beyond it. With 100 bytes kept and a
    // hit at 130, that is 30 + 69 bytes.
    window_.append(piece.substr(0, std::min(size, first - std::min(first, kept) + kContextLength)));
    context_ = contextLine(window_, first);
    report();
    window_.clear();
    return;
  }
  // The kept bytes serve both as the possible start of a match that crosses into the next piece
  // and as the context before it.
  if (size >= kCarry) {
    window_.assign(piece.substr(size - kCarry));
  } else {
    window_.append(piece);
    if (window_.size() > kCarry) window_.erase(0, window_.size() - kCarry);
  }
}

void TextSearch::report() {
  printMessage("\nFound  %s", archiveName_.c_str());
  printMessage(" / %s", fileName_.c_str());
  printMessage("\n  %s", context_.c_str());
}

std::string TextSearch::contextLine(std::string_view data, size_t pos) {
  size_t start = pos > kContextBefore ? pos - kContextBefore : 0;
  // Walks back from the match so that the excerpt starts after the nearest line break.
  for (size_t i = pos; i > start; --i) {
    if (isBreak(data[i - 1])) {
      start = i;
      break;
    }
  }
  std::string line(data.substr(start, kContextLength));
  // The search starts at the match, so a break inside the found text ends the excerpt too.
  const size_t cut = line.find_first_of("\r\n", pos - start);
  if (cut != std::string::npos) line.resize(cut);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  // Removes leading blanks, including those that replaced control bytes; a line of blanks becomes
  // empty.
  line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
  return line;
}

}  // namespace zup
