#pragma once
// Console services shared with the break handler.

namespace zup {

// Puts back the terminal modes changed while a password was read (echo on again).
void restoreTerminal();

}  // namespace zup
