#pragma once
// File attributes in the archive's MS-DOS/Windows form, mapped to and from the POSIX file
// mode: directory 0x10, read-only 0x01 when nobody may write, archive 0x20 on files.
// Free space and removable-media checks for the path of a volume.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zup {

inline constexpr uint32_t FILE_ATTR_READONLY = 0x01;
inline constexpr uint32_t FILE_ATTR_HIDDEN = 0x02;
inline constexpr uint32_t FILE_ATTR_SYSTEM = 0x04;
inline constexpr uint32_t FILE_ATTR_VOLUME = 0x08;
inline constexpr uint32_t FILE_ATTR_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTR_ARCHIVE = 0x20;
// What GetAttributes returns for a name it cannot examine.
inline constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;

// The attributes that describe a file of this mode.
[[nodiscard]] uint32_t AttributesFromMode(mode_t mode);
// `mode` with the write permissions changed to agree with the read-only attribute: read-only
// removes every write bit, a writable file gets the owner's write bit back.
[[nodiscard]] mode_t ModeWithAttributes(mode_t mode, uint32_t attributes);

[[nodiscard]] uint32_t GetAttributes(const std::string& path);
// Only the read-only attribute has a counterpart on Linux; the others are accepted and
// ignored. False when the file cannot be examined or changed.
[[nodiscard]] bool SetAttributes(const std::string& path, uint32_t attributes);
[[nodiscard]] bool Exists(const std::string& path);

// The attributes an extracted entry gets: entries made on MS-DOS, OS/2 or Windows keep
// theirs; entries of other systems get 0x10 for a directory and 0x20 for a file.
[[nodiscard]] uint32_t HostAttributes(uint8_t hostOS, bool isDirectory, uint32_t fileAttr);

// A Unix entry (HostOS 3) whose stored mode says it is a symbolic link; its data is the target.
[[nodiscard]] bool IsUnixLink(uint8_t hostOS, uint32_t fileAttr);
// Gives an extracted file or directory the permissions its entry asks for: a Unix entry its
// permission bits (never setuid, setgid or sticky), any other entry the read-only attribute of
// HostAttributes (directories keep theirs writable: on the systems that made them the flag
// does not stop files being added). Symbolic links are left alone. False when the change failed.
bool RestoreAttributes(const std::string& path, uint8_t hostOS, uint32_t fileAttr, bool isDirectory);
// The same for a regular file still open as `fd`, without looking it up by name.
bool RestoreFileAttributes(int fd, uint8_t hostOS, uint32_t fileAttr);
// Creates every missing directory along `path` ('/' separated), printing
// "\nCreating    %-56s" and " OK" for each one it creates. The last component is created
// too, silently, when `lastIsDirectory`. New directories get `attributes` (read-only or
// not). False when a directory could not be created.
bool CreatePath(const std::string& path, bool lastIsDirectory, uint32_t attributes = FILE_ATTR_DIRECTORY);

// Free bytes for an unprivileged user on the file system holding `path` (or its nearest
// existing parent); 1457664 when that cannot be determined.
[[nodiscard]] uint64_t FreeSpace(const std::string& path);
// True when `path` lies on a device the kernel marks removable (USB sticks, card readers,
// optical drives).
[[nodiscard]] bool IsRemovable(const std::string& path);

}  // namespace zup
