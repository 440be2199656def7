#pragma once
// The checks and clean-ups that follow a good archive once it is in place (InterimArchive
// puts it there): the test, and deleting the source files when moving.

#include <cstdint>
#include <string>
#include <vector>

#include "zup/update/update_list.h"

namespace zup {

struct CommandLine;

// Tests the archive with the test command, carrying over the settings that matter to it
// (percentage, comments, shared opening, password).
void testNewArchive(const CommandLine& cl, const std::string& archiveName);

// The deletion step of m, mf and -df: every packed disk item, deepest first; directories
// only when `removeDirectories`. A file that changed since it was packed is kept.
void deleteSources(std::vector<UpdateItem> items, bool removeDirectories);

}  // namespace zup
