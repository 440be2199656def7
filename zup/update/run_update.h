#pragma once
// The add, update, freshen and move commands (a, u, f, m, mf): plan, write, finish.

namespace zup {

struct CommandLine;

// The command handler: the whole command for the archive of the command line. Its verdict
// is left in the error state.
void runUpdate(CommandLine& cl);

}  // namespace zup
