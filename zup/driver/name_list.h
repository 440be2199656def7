#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zup {

// An ordered list of names (file masks, archive names, ...). The 8-bit names are packed into one buffer,
// each ending in a zero byte; the UTF-16 form of each name (empty when the name has none) is packed the
// same way alongside. Reading goes through a cursor that can be rewound, and whose position can be saved
// and restored on a stack of up to 16 entries. Adding names never moves the cursor.
class NameList {
 public:
  static constexpr int kMaxSavedPositions = 16;

  // Appends a name. `wideName` is the UTF-16 form, left empty when the name is plain ASCII.
  void add(std::string_view name, std::u16string_view wideName = {});
  // Removes every name and resets the cursor and the saved positions.
  void clear();

  [[nodiscard]] std::size_t count() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }

  // Reads the name under the cursor and advances; false (outputs untouched) at the end of the list.
  [[nodiscard]] bool next(std::string& name);
  [[nodiscard]] bool next(std::string& name, std::u16string& wideName);
  // Moves the cursor back to the first name.
  void rewind();
  // Pushes the cursor position; false when 16 positions are already saved.
  [[nodiscard]] bool savePosition();
  // Pops the last saved position into the cursor; false when none is saved.
  [[nodiscard]] bool restorePosition();

  // The name at `index` (0-based); false when there is no such name.
  [[nodiscard]] bool get(std::size_t index, std::string& name, std::u16string* wideName = nullptr) const;
  // 0-based index of the first name equal to `name`, compared exactly or without regard to case
  // (locale-aware); -1 when none is equal.
  [[nodiscard]] long find(std::string_view name, bool caseSensitive) const;
  [[nodiscard]] bool contains(std::string_view name, bool caseSensitive) const {
    return find(name, caseSensitive) >= 0;
  }

  // Every name in order (8-bit forms), for callers that do not need the cursor.
  [[nodiscard]] std::vector<std::string> names() const;

 private:
  struct Position {
    std::size_t narrow = 0;
    std::size_t wide = 0;
  };

  std::vector<char> narrow_;
  std::vector<char16_t> wide_;
  // Where each name starts in the two buffers, so that fetching the n-th name does not walk the
  // list (matchers fetch every argument by index for every name they test).
  std::vector<Position> starts_;
  std::size_t count_ = 0;
  Position cursor_;
  Position saved_[kMaxSavedPositions];
  int savedCount_ = 0;
};

}  // namespace zup
