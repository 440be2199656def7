#pragma once
// The help screen: the usage lines, the commands and the switches, in their fixed order.

#include <string>
#include <vector>

namespace zup {

// Message ids of the help lines in the order they are printed (lines that are not shown are left out).
const std::vector<int>& helpLineIds();

// The help text as printed: every line of helpLineIds(), each preceded by a newline.
std::string helpText();

// Prints helpText() on the message channel.
void printHelpText();

}  // namespace zup
