/*
 * Packs names back to back into two zero-terminated buffers, 8-bit and UTF-16, with a table of
 * start offsets beside them. add() extends all three together, so next() can walk the buffers with
 * a pair of offsets while get() jumps straight to a name through the table. A name without a
 * UTF-16 form still puts a lone terminator in the wide buffer, which keeps both cursor offsets on
 * the same name.
 */
#include "zup/driver/name_list.h"

#include <algorithm>
#include <cstring>

#include "zup/driver/platform.h"

namespace zup {

namespace {

// Makes room for `extra` more elements, growing by a quarter plus 32 elements at a time so that a
// long list is not copied once per name.
template <typename T>
void reserveFor(std::vector<T>& buffer, std::size_t extra) {
  const std::size_t needed = buffer.size() + extra;
  if (needed <= buffer.capacity()) return;
  // A capacity of 100 grows to 100 + 25 + 32 = 157, or to `needed` if that is larger.
  std::size_t grown = buffer.capacity() + buffer.capacity() / 4 + 32;
  buffer.reserve(grown < needed ? needed : grown);
}

}  // namespace

void NameList::add(std::string_view name, std::u16string_view wideName) {
  // A name cannot hold the terminator; anything after an embedded zero would be lost on reading.
  reserveFor(starts_, 1);
  // The offsets must be taken before anything is appended, while the sizes still point at the new
  // name's first element.
  starts_.push_back({narrow_.size(), wide_.size()});
  // Without an embedded zero, find() gives npos, the largest size_t, so min() keeps the full
  // length.
  const std::size_t nameLength = std::min(name.size(), name.find('\0'));
  reserveFor(narrow_, nameLength + 1);
  narrow_.insert(narrow_.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(nameLength));
  narrow_.push_back('\0');

  std::size_t wideLength = 0;
  while (wideLength < wideName.size() && wideName[wideLength] != u'\0') ++wideLength;
  reserveFor(wide_, wideLength + 1);
  wide_.insert(wide_.end(), wideName.begin(), wideName.begin() + static_cast<std::ptrdiff_t>(wideLength));
  wide_.push_back(u'\0');
  ++count_;
}

void NameList::clear() {
  narrow_.clear();
  wide_.clear();
  starts_.clear();
  count_ = 0;
  cursor_ = {};
  savedCount_ = 0;
}

bool NameList::next(std::string& name) {
  std::u16string ignored;
  return next(name, ignored);
}

bool NameList::next(std::string& name, std::u16string& wideName) {
  // The narrow offset alone decides the end, because even an empty name occupies one terminator
  // byte.
  if (cursor_.narrow >= narrow_.size()) return false;
  const char* n = narrow_.data() + cursor_.narrow;
  const char16_t* w = wide_.data() + cursor_.wide;
  name.assign(n);
  wideName.assign(w);
  // assign() stopped at the terminator, so the length plus one leads to the next name: after "ab"
  // at 0 the cursor stands at 3.
  cursor_.narrow += name.size() + 1;
  cursor_.wide += wideName.size() + 1;
  return true;
}

void NameList::rewind() { cursor_ = {}; }

bool NameList::savePosition() {
  if (savedCount_ >= kMaxSavedPositions) return false;
  saved_[savedCount_++] = cursor_;
  return true;
}

bool NameList::restorePosition() {
  if (savedCount_ == 0) return false;
  cursor_ = saved_[--savedCount_];
  return true;
}

bool NameList::get(std::size_t index, std::string& name, std::u16string* wideName) const {
  if (index >= count_) return false;
  name.assign(narrow_.data() + starts_[index].narrow);
  if (wideName != nullptr) wideName->assign(wide_.data() + starts_[index].wide);
  return true;
}

long NameList::find(std::string_view name, bool caseSensitive) const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    const std::string_view entry(narrow_.data() + n);
    if (caseSensitive ? entry == name : equalNoCase(entry, name)) return static_cast<long>(i);
    n += entry.size() + 1;
  }
  return -1;
}

std::vector<std::string> NameList::names() const {
  std::vector<std::string> result;
  result.reserve(count_);
  for (std::size_t n = 0; n < narrow_.size();) {
    result.emplace_back(narrow_.data() + n);
    n += result.back().size() + 1;
  }
  return result;
}

}  // namespace zup
