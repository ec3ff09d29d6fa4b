#pragma once

// Protection of small secrets at rest: AES-256-GCM under one random 256-bit
// key of the user's. The key lives in the desktop keyring (Secret Service)
// where one answers; only when none does is it kept in a 0600 key file
// inside a 0700 folder, refused when it belongs to someone else or is open
// to other users. A key file found beside a keyring that answers is moved
// into the keyring (stored, read back, compared, then the file removed), so
// blobs never need rewriting. No key is ever built into the program, so a
// blob from another account or machine simply fails to open.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Name of the key file inside the key folder.
extern const char* const kSecretKeyFileName;  // "secrets.key"

// Where the key of one user is found: looked up once, then kept for the
// object's life (the program makes one, so one lookup per run).
class ProtectionKey {
public:
    enum class Home {
        Keyring,  // the keyring where it answers, else the key file
        KeyFile,  // the key file only
    };
    // `notice` receives, once each, the sentences worth a log line: the
    // keyring not answering, a key file moved into it or left in place.
    explicit ProtectionKey(std::string keyDir, Home home = Home::Keyring,
                           std::function<void(const std::string&)> notice = {});
    ~ProtectionKey();
    ProtectionKey(const ProtectionKey&) = delete;
    ProtectionKey& operator=(const ProtectionKey&) = delete;

    // Where the key was found: "keyring", "key file", or empty before the
    // first use.
    std::string Source() const;

    struct Key;  // 32 bytes, wiped when it goes

private:
    friend bool ProtectSecret(ProtectionKey&, const std::string&, std::string*, std::string*);
    friend bool UnprotectSecret(ProtectionKey&, const std::string&, std::string*, std::string*);

    // The key to protect with (creating one when `create`), or every key a
    // blob may have been made under.
    bool Keys(bool create, std::vector<Key>* keys, std::string* error);
    void Settle();
    bool CreateInKeyring(std::vector<Key>* keys, std::string* error);
    void Notice(const std::string& text);

    enum class State { Unknown, Keyring, KeyringEmpty, File, Fault };
    const std::string m_keyDir;
    const Home m_home;
    std::function<void(const std::string&)> m_notice;
    mutable std::mutex m_mutex;
    State m_state = State::Unknown;
    std::vector<Key> m_keys;  // Keyring: the keyring's key first, then a kept key file's
    std::string m_fault;
};

// Encrypts `plain` into a self-contained binary blob (version byte, nonce,
// ciphertext, tag). Creates the key on first use.
bool ProtectSecret(ProtectionKey& key, const std::string& plain, std::string* blob, std::string* error);

// Reverses ProtectSecret. Fails (never creates a key) when the key is
// missing or unusable, or when the blob was damaged or made under another key.
bool UnprotectSecret(ProtectionKey& key, const std::string& blob, std::string* plain, std::string* error);

}  // namespace platform
