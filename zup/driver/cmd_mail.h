#pragma once
// Sending a finished archive by mail (-ieml).

#include <string_view>

namespace zup {

// Sends `archiveFile` as the one attachment of a message without subject or text.
// `address` is the -ieml setting: "@" means no address (the user's mail composer opens with the
// attachment); a leading '.' asks for the archive to be deleted once it was sent; several
// addresses are separated by ';' or ','. Addresses go to the system's "sendmail" program.
// On failure "\nCannot email the file %s" is printed on the error channel and false returned;
// the caller decides whether that ends the process.
[[nodiscard]] bool sendByMail(std::string_view archiveFile, std::string_view address);

}  // namespace zup
