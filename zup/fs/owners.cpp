/*
 * Wraps the system's reentrant user and group database calls so that ids and names can be
 * converted both ways. Each function owns the record and buffer for its call and copies the result
 * out before they go.
 */
#include "zup/fs/owners.h"

#include <grp.h>
#include <pwd.h>

#include <vector>

namespace zup {
namespace {

// The reentrant lookups fill a buffer of the size the system suggests, or 16 KiB.
constexpr size_t kLookupBuffer = 16384;

// The strings in the entry point into buffer, so the caller must keep both alive while it reads
// them. A failed call and an entry that doesn't exist both give nullptr.
template <typename Entry, typename Lookup>
const Entry* lookUp(Entry& entry, std::vector<char>& buffer, Lookup lookup) {
  buffer.resize(kLookupBuffer);
  Entry* found = nullptr;
  return lookup(&entry, buffer.data(), buffer.size(), &found) == 0 ? found : nullptr;
}

}  // namespace

std::string userName(uid_t uid) {
  struct passwd entry {};
  std::vector<char> buffer;
  const passwd* found = lookUp(entry, buffer, [uid](passwd* e, char* b, size_t n, passwd** r) {
    return getpwuid_r(uid, e, b, n, r);
  });
  return found != nullptr ? std::string(found->pw_name) : std::to_string(uid);
}

std::string groupName(gid_t gid) {
  struct group entry {};
  std::vector<char> buffer;
  const group* found = lookUp(entry, buffer, [gid](group* e, char* b, size_t n, group** r) {
    return getgrgid_r(gid, e, b, n, r);
  });
  return found != nullptr ? std::string(found->gr_name) : std::to_string(gid);
}

std::optional<uid_t> userId(const std::string& name) {
  struct passwd entry {};
  std::vector<char> buffer;
  const passwd* found = lookUp(entry, buffer, [&name](passwd* e, char* b, size_t n, passwd** r) {
    return getpwnam_r(name.c_str(), e, b, n, r);
  });
  // Zero is a valid id, that of root, so an unknown name has to be reported as nullopt and not as
  // a number.
  if (found == nullptr) return std::nullopt;
  return found->pw_uid;
}

std::optional<gid_t> groupId(const std::string& name) {
  struct group entry {};
  std::vector<char> buffer;
  const group* found = lookUp(entry, buffer, [&name](group* e, char* b, size_t n, group** r) {
    return getgrnam_r(name.c_str(), e, b, n, r);
  });
  if (found == nullptr) return std::nullopt;
  return found->gr_gid;
}

}  // namespace zup
