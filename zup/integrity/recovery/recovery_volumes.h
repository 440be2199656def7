#pragma once
// Recovery volumes: ".rev" files beside a volume set that hold Reed-Solomon parity of its
// volumes, byte column by byte column, so that as many lost or damaged volumes as there are
// recovery volumes can be rebuilt byte for byte.

#include <cstdint>
#include <string>

namespace zup {

struct CommandLine;

// Makes recovery volumes for the set whose first volume is `firstName`: `amount` volumes,
// or -p for p percent of the data volumes (0: nothing).
void CreateRecoveryVolumes(CommandLine& cl, const std::string& firstName, int32_t amount);

// Rebuilds the missing or damaged volumes of the set that `name` (a volume or a recovery
// volume) belongs to. `silent` leaves out the count when no recovery volume is found and the
// final "Done" (for extraction, which calls it when a volume is missing). True when volumes
// were rebuilt.
bool ReconstructVolumes(CommandLine& cl, const std::string& name, bool silent);

// The commands rv[N] (for the first archive name) and rc (for every archive name).
void runCreateRecoveryVolumes(CommandLine& cl);
void runReconstructVolumes(CommandLine& cl);

}  // namespace zup
