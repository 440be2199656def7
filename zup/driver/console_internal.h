#pragma once
// Console services shared with the break handler.

#include <string_view>

namespace zup {

// Puts back the terminal modes changed while a password was read (echo on again).
void restoreTerminal();
// Writes on the message channel without waiting for other output to finish (break handler).
void writeBreakMessage(std::string_view text);

}  // namespace zup
