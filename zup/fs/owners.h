#pragma once
// Owner and group names of the system's user and group databases, for the owner sub-block
// that -ow stores with each entry and restores on extraction.

#include <sys/types.h>

#include <optional>
#include <string>

namespace zup {

// The name of a user or group id; the id in decimal when the system has no name for it.
std::string userName(uid_t uid);
std::string groupName(gid_t gid);
// The id of a user or group name, when the system knows the name.
std::optional<uid_t> userId(const std::string& name);
std::optional<gid_t> groupId(const std::string& name);

}  // namespace zup
