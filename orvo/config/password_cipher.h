#pragma once

#include <QByteArray>

namespace orvo {

// The passphrase an installation uses unless it configures its own (see TData).
inline constexpr char kDefaultPassphrase[] = "tbx8w31pne";

// Reversible cipher for stored user passwords. The stored text must be byte-exact across
// consoles: key = SHA-1 of the passphrase (a 160-bit CAST-256 key), initial vector = the
// encryption of a zero block, CFB mode with 8-bit feedback, then Base64 applied twice
// (standard alphabet, "=" padding, no line breaks). The cipher state is built afresh for
// every call and wiped when it ends.

// Plaintext bytes (Windows-1250) to the stored text; empty when anything fails.
QByteArray Encrypt(const QByteArray& plain, const QByteArray& passphrase);

// Stored text to plaintext; empty when anything fails. A text that is no valid double
// Base64 is a failure (*ok = false), so a damaged entry cannot pass for an empty password;
// a text written under another passphrase decrypts to garbage without failing.
QByteArray Decrypt(const QByteArray& stored, const QByteArray& passphrase, bool* ok = nullptr);

}  // namespace orvo
