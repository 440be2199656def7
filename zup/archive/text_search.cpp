#include "zup/archive/text_search.h"

#include <algorithm>
#include <cwctype>

#include "zup/driver/console.h"
#include "zup/driver/platform.h"

namespace zup {

namespace {

constexpr size_t kContextBefore = 50;
constexpr size_t kContextLength = 69;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string foldAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lowerAscii);
  return out;
}

std::string utf16Bytes(std::u16string_view text) {
  std::string out;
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
  if (half >= 0) out.push_back(static_cast<char>(half << 4));
  return out;
}

TextSearch::TextSearch(std::string_view command) {
  const size_t equals = command.find('=');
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
      const size_t plain = forms.size();
      for (size_t i = 0; i < plain; ++i) {
        forms.push_back(utf8ToOem(forms[i]));
        forms.push_back(utf16Bytes(utf8ToUtf16(forms[i])));
      }
    }
  }
  empty_ = forms.front().empty();
  for (std::string& form : forms) {
    if (!caseSensitive_) form = foldAscii(form);
    if (!form.empty() && std::find(patterns_.begin(), patterns_.end(), form) == patterns_.end())
      patterns_.push_back(std::move(form));
  }
  for (const std::string& pattern : patterns_) searchers_.emplace_back(pattern.begin(), pattern.end());
}

void TextSearch::beginFile(std::string archiveName, std::string fileName) {
  archiveName_ = std::move(archiveName);
  fileName_ = std::move(fileName);
  found_ = false;
  context_.clear();
  window_.clear();
  if (empty_) {
    found_ = true;
    printMessage("\nFound  %s", archiveName_.c_str());
    printMessage(" / %s", fileName_.c_str());
  }
}

void TextSearch::feed(const uint8_t* data, size_t size) {
  if (found_ || patterns_.empty() || size == 0) return;
  window_.append(reinterpret_cast<const char*>(data), size);
  const std::string* haystack = &window_;
  if (!caseSensitive_) {
    folded_.resize(window_.size());
    std::transform(window_.begin(), window_.end(), folded_.begin(), lowerAscii);
    haystack = &folded_;
  }
  size_t first = std::string::npos;
  for (const Searcher& searcher : searchers_) {
    const auto at = std::search(haystack->cbegin(), haystack->cend(), searcher);
    if (at != haystack->cend()) first = std::min(first, static_cast<size_t>(at - haystack->cbegin()));
  }
  if (first != std::string::npos) {
    found_ = true;
    context_ = contextLine(window_, first);
    report();
    window_.clear();
    return;
  }
  if (window_.size() > kCarry) window_.erase(0, window_.size() - kCarry);
}

void TextSearch::report() {
  printMessage("\nFound  %s", archiveName_.c_str());
  printMessage(" / %s", fileName_.c_str());
  printMessage("\n  %s", context_.c_str());
}

std::string TextSearch::contextLine(std::string_view data, size_t pos) {
  size_t start = pos > kContextBefore ? pos - kContextBefore : 0;
  for (size_t i = pos; i > start; --i) {
    if (isBreak(data[i - 1])) {
      start = i;
      break;
    }
  }
  std::string line(data.substr(start, kContextLength));
  const size_t cut = line.find_first_of("\r\n", pos - start);
  if (cut != std::string::npos) line.resize(cut);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
  return line;
}

}  // namespace zup
