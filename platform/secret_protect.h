#pragma once

// Protection of small secrets at rest: AES-256-GCM under a random per-user
// key kept in a 0600 key file inside a 0700 folder. The key file is refused
// when it belongs to someone else or is open to other users. No key is ever
// built into the program, so a blob from another account or machine simply
// fails to open.

#include <string>

namespace platform {

// Name of the key file inside the key folder.
extern const char* const kSecretKeyFileName;  // "secrets.key"

// Encrypts `plain` into a self-contained binary blob (version byte, nonce,
// ciphertext, tag). Creates the folder and the key on first use.
bool ProtectSecret(const std::string& keyDir, const std::string& plain, std::string* blob,
                   std::string* error);

// Reverses ProtectSecret. Fails (never creates a key) when the key is
// missing or unusable, or when the blob was damaged or made under another key.
bool UnprotectSecret(const std::string& keyDir, const std::string& blob, std::string* plain,
                     std::string* error);

}  // namespace platform
