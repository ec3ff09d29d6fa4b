/*
 * Encrypts and opens small secrets with AES-256-GCM under one per-user key, which lives in the
 * desktop keyring or in a private key file. ProtectSecret and UnprotectSecret ask
 * ProtectionKey::Keys for the usable keys. The first request settles where the key lives and may
 * move a key file into the keyring; later requests reuse that state under m_mutex. The first key
 * in the list encrypts, and each is tried in turn for opening. A key is created only when
 * protecting, never when opening, and a key that exists but cannot be used is reported rather than
 * replaced.
 */
#include "platform/secret_protect.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/durable_file_writer.h"
#include "platform/fs.h"
#include "platform/secret_keyring.h"

namespace platform {

const char* const kSecretKeyFileName = "secrets.key";

namespace {

// These sizes fix the blob's layout: 1 version byte, 12 nonce bytes, the ciphertext (as long as
// the plain text), 16 tag bytes. A 5-byte secret gives a 34-byte blob. Changing one makes stored
// blobs unreadable.
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr unsigned char kBlobVersion = 1;
// Bound into every tag, so a blob cannot be replayed as some other kind of data.
constexpr char kAssociatedData[] = "corvantis-secret-v1";

}  // namespace

// Raw key bytes that are wiped when the object goes, so copies held in vectors and locals clean up
// after themselves.
struct ProtectionKey::Key {
    unsigned char bytes[kKeySize];
    Key() { std::memset(bytes, 0, sizeof bytes); }
    Key(const Key& other) { std::memcpy(bytes, other.bytes, sizeof bytes); }
    Key& operator=(const Key& other) {
        std::memcpy(bytes, other.bytes, sizeof bytes);
        return *this;
    }
    ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so the comparison does
    // not leak how much of a key matched.
    bool operator==(const Key& other) const { return CRYPTO_memcmp(bytes, other.bytes, sizeof bytes) == 0; }
    // Any other length is refused and leaves the key untouched. Settle and CreateInKeyring use
    // this to sort out keyring items that are not keys.
    bool Assign(const std::string& secret) {
        if (secret.size() != kKeySize) return false;
        std::memcpy(bytes, secret.data(), kKeySize);
        return true;
    }
    std::string Bytes() const { return std::string(reinterpret_cast<const char*>(bytes), kKeySize); }
};

namespace {

using Key = ProtectionKey::Key;

// Gives false so that callers can write `return Fail(...)`; a null `error` is allowed.
bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

std::string Errno() {
    return std::strerror(errno);
}

// Reads the key through a descriptor opened without following links, so the
// file whose owner and mode are checked is the file that is read.
bool ReadKeyFile(const std::string& path, Key* key, bool* missing, std::string* error) {
    *missing = false;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // Only this case sets `missing`, which is what lets GetKey create a key. A symbolic link
        // fails with ELOOP and counts as present, so it is reported and not replaced.
        if (errno == ENOENT) {
            *missing = true;
            return Fail(error, "The key file \"" + path + "\" does not exist.");
        }
        return Fail(error, "The key file \"" + path + "\" could not be opened (" + Errno() + ").");
    }
    struct stat st;
    // The first check that fails names the reason. The mode test wants no bits for group or
    // others: 0600 passes, 0640 does not.
    std::string why;
    if (::fstat(fd.Get(), &st) != 0)
        why = "could not be examined (" + Errno() + ")";
    else if (!S_ISREG(st.st_mode))
        why = "is not a regular file";
    else if (st.st_uid != ::geteuid())
        why = "belongs to another user";
    else if ((st.st_mode & 077) != 0)
        why = "is readable or writable by other users";
    else if (st.st_size != static_cast<off_t>(kKeySize))
        why = "has the wrong size";
    if (why.empty()) {
        size_t got = 0;
        while (got < kKeySize) {
            // A read may give fewer bytes than asked, so it goes on from `got`. An end of file
            // before 32 bytes is a failure, because a shorter key would otherwise be filled up
            // with whatever the buffer held.
            ssize_t n = ::read(fd.Get(), key->bytes + got, kKeySize - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                why = "could not be read";
                break;
            }
            got += static_cast<size_t>(n);
        }
    }
    if (!why.empty()) return Fail(error, "The key file \"" + path + "\" " + why + "; it is not used.");
    return true;
}

// A new random key, published with a no-replace rename so that two processes
// racing on first use end up sharing whichever key landed first.
bool CreateKeyFile(const std::string& dir, const std::string& path, std::string* error) {
    Key key;
    if (RAND_bytes(key.bytes, static_cast<int>(kKeySize)) != 1)
        return Fail(error, "No random key could be generated.");
    DurableWriteOptions options;
    // Without this, the slower of two processes would overwrite the key under which the faster one
    // may already have encrypted something.
    options.replace = false;
    DurableFileWriter file(path, options);
    if (!file.Ok())
        return Fail(error, "The key file could not be created in \"" + dir + "\" (" +
                               std::strerror(file.ErrorCode()) + ").");
    if (file.Write(key.bytes, kKeySize) && file.Commit()) return true;
    // The folder fsync is as far as the file systems allow.
    if (file.Committed()) return true;
    if (file.FailedStep() == DurableStep::Rename) {
        // Another process got there first, which counts as success. The key made here is dropped,
        // and GetKey reads the file to learn the one that won.
        if (file.ErrorCode() == EEXIST) return true;
        return Fail(error, "The key file could not be put in place in \"" + dir + "\".");
    }
    return Fail(error, "The key file could not be written in \"" + dir + "\".");
}

// Reads the key file, creating it first when `create` is set and it is missing. A file that is
// present but refused ends in failure even with `create`, as replacing it would lose the key under
// existing values.
bool GetKey(const std::string& keyDir, bool create, Key* key, std::string* error) {
    if (keyDir.empty()) return Fail(error, "No folder for the secret key was given.");
    // Opening a value must not leave a new folder behind, so this is tested before
    // EnsurePrivateDirectory.
    if (!create && !IsDirectory(keyDir)) return Fail(error, "The secret key folder does not exist.");
    if (!EnsurePrivateDirectory(keyDir, error)) return false;
    const std::string path = keyDir + "/" + kSecretKeyFileName;
    bool missing = false;
    if (ReadKeyFile(path, key, &missing, error)) return true;
    if (!missing || !create) return false;
    if (!CreateKeyFile(keyDir, path, error)) return false;
    // Read back instead of using the generated bytes, so that the key returned is the one in the
    // file, whichever process wrote it.
    return ReadKeyFile(path, key, &missing, error);
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

bool Encrypt(const Key& key, const std::string& plain, std::string* blob, std::string* error) {
    unsigned char nonce[kNonceSize];
    // Fresh for each call: with GCM, using a nonce twice under one key reveals relations between
    // the plain texts and breaks the tag's protection. It is not secret and travels in the blob.
    if (RAND_bytes(nonce, sizeof nonce) != 1) return Fail(error, "No random nonce could be generated.");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return Fail(error, "The cipher could not be set up.");
    std::string out(1 + kNonceSize + plain.size() + kTagSize, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    o[0] = kBlobVersion;
    std::memcpy(o + 1, nonce, kNonceSize);
    int len = 0;
    int tail = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce set. The associated data goes in with a null output, so it is authenticated but
    // not stored. `len` is then overwritten by the second update, and the tag can be fetched only
    // after the final call.
    bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAssociatedData),
                          static_cast<int>(sizeof kAssociatedData - 1)) == 1 &&
        EVP_EncryptUpdate(ctx.get(), o + 1 + kNonceSize, &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), o + 1 + kNonceSize + len, &tail) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, o + 1 + kNonceSize + plain.size()) ==
            1;
    if (!ok) {
        // Nothing is handed out on failure, and the half-filled buffer is wiped before it is
        // freed.
        OPENSSL_cleanse(out.data(), out.size());
        return Fail(error, "The secret could not be encrypted.");
    }
    *blob = std::move(out);
    return true;
}

// The caller must have checked that the blob has at least 29 bytes (1 + 12 + 16), or the
// subtraction below wraps around. A 34-byte blob gives 5 bytes of ciphertext at offset 13 and the
// tag at offset 18.
bool Decrypt(const Key& key, const std::string& blob, std::string* plain, std::string* error) {
    const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
    const size_t cipherSize = blob.size() - 1 - kNonceSize - kTagSize;
    std::string out(cipherSize, '\0');
    unsigned char tag[kTagSize];
    std::memcpy(tag, b + 1 + kNonceSize + cipherSize, kTagSize);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return Fail(error, "The cipher could not be set up.");
    int len = 0;
    int tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // The associated data must be the same bytes as in Encrypt, without the terminating zero. The
    // tag is set before the final call, which is the step that compares it.
    bool ok =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, b + 1) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAssociatedData),
                          static_cast<int>(sizeof kAssociatedData - 1)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), o, &len, b + 1 + kNonceSize, static_cast<int>(cipherSize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), o + len, &tail) == 1;
    // GCM writes plain text before the tag is checked, so a failure leaves unverified output in
    // `out`. It is wiped, and `plain` is written only once the tag matched.
    if (!ok) {
        OPENSSL_cleanse(out.data(), out.size());
        return Fail(error, "The protected value could not be opened with this user's key.");
    }
    *plain = std::move(out);
    return true;
}

// Unlike GetKey, this creates neither the folder nor the file, so a lookup leaves the disk as it
// was.
bool ReadKeyFileIfThere(const std::string& keyDir, Key* key, bool* missing, std::string* error) {
    return ReadKeyFile(keyDir + "/" + kSecretKeyFileName, key, missing, error);
}

// Gone for good: the folder is synced so the removal survives a crash.
bool RemoveKeyFile(const std::string& keyDir, std::string* error) {
    const std::string path = keyDir + "/" + kSecretKeyFileName;
    if (::unlink(path.c_str()) != 0) return Fail(error, Errno());
    if (!SyncDirectory(keyDir)) return Fail(error, "the folder could not be synced");
    return true;
}

std::string ItemName(const std::string& label = kKeyringItemLabel) {
    return "The keyring item \"" + label + "\" (application \"" + kKeyringApplication + "\", purpose \"" +
           kKeyringPurpose + "\")";
}

}  // namespace

// Looks nothing up: the keyring and the key file are first touched when Keys is called, so
// building the object cannot block on an unlock prompt.
ProtectionKey::ProtectionKey(std::string keyDir, Home home, std::function<void(const std::string&)> notice)
    : m_keyDir(std::move(keyDir)), m_home(home), m_notice(std::move(notice)) {}

// Defined here because destroying the stored keys needs the full Key type, which is defined in
// this file.
ProtectionKey::~ProtectionKey() = default;

// Empty while the home is not known: before the first lookup, while the keyring holds no key yet,
// and when its item is unusable. Waits if another thread is inside Keys, which holds the same
// mutex during a lookup.
std::string ProtectionKey::Source() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_home == Home::KeyFile || m_state == State::File) return "key file";
    if (m_state == State::Keyring) return "keyring";
    return std::string();
}

// Reached from Keys with m_mutex held, so the callback must not call Source or protect and open
// values with the same object: the mutex is not recursive and the thread would wait for itself.
void ProtectionKey::Notice(const std::string& text) {
    if (m_notice) m_notice(text);
}

// The one lookup: which home the key has, and the move of a key file into
// the keyring when the keyring answers and holds no key yet.
void ProtectionKey::Settle() {
    const std::string path = m_keyDir + "/" + kSecretKeyFileName;
    const KeyringAnswer answer = FindProtectionKeyItems();
    if (!answer.answered) {
        // Settle leaves Unknown on each path, so it runs once per object: a keyring that was
        // silent now is not asked again, and the home does not change midway.
        m_state = State::File;
        Notice("The desktop keyring is not used (" + answer.reason +
               "); the protection key of stored API keys is kept in the key file \"" + path + "\".");
        return;
    }
    std::vector<Key> found;
    // Items of another size are passed over as long as at least one fits; only when none does is
    // the keyring treated as faulty.
    for (const KeyringItem& item : answer.items) {
        Key key;
        if (key.Assign(item.secret)) found.push_back(key);
    }
    if (found.empty() && !answer.items.empty()) {
        // Never replaced: it may be the only copy of the key under every stored value.
        m_state = State::Fault;
        const KeyringItem& item = answer.items.front();
        m_fault = ItemName(item.label.empty() ? kKeyringItemLabel : item.label) +
                  " does not hold a 32-byte key (it holds " + std::to_string(item.secret.size()) +
                  " bytes); it is left as it is, and stored API keys can be neither protected nor opened "
                  "until it is removed or repaired.";
        return;
    }
    Key fileKey;
    bool missing = false;
    // Not reported from here: a refused file leads to State::File below, and GetKey then reads it
    // again and returns the same complaint to the caller.
    std::string fileError;
    const bool haveFile = ReadKeyFileIfThere(m_keyDir, &fileKey, &missing, &fileError);
    if (!found.empty()) {
        m_state = State::Keyring;
        m_keys = found;
        if (!haveFile) return;
        // Compared with the front because that is the key that encrypts. Only a file holding the
        // same bytes is removed, so no key is lost.
        if (fileKey == found.front()) {
            // A move that stopped before the file went.
            std::string why;
            if (RemoveKeyFile(m_keyDir, &why))
                Notice("The key file \"" + path + "\" was removed: the desktop keyring holds its key.");
            return;
        }
        // Added at the end on purpose: ProtectSecret takes the front, so new values use the
        // keyring's key, while the file's key still opens older ones. With keyring key A and file
        // key B the list is A, B.
        m_keys.push_back(fileKey);
        Notice("The key file \"" + path +
               "\" holds another key than the desktop keyring; it is kept, and values protected under either "
               "key open.");
        return;
    }
    if (!haveFile) {
        // A key file that is refused stays refused, as without a keyring.
        m_state = missing ? State::KeyringEmpty : State::File;
        return;
    }
    KeyringAnswer back;
    StoreProtectionKeyItem(fileKey.Bytes(), &back);
    bool same = false;
    // The file may go only after the same 32 bytes have come back from the keyring. One matching
    // item is enough, whatever else is stored beside it.
    for (const KeyringItem& item : back.items) {
        Key key;
        same = same || (key.Assign(item.secret) && key == fileKey);
    }
    if (!back.answered || !same) {
        // The key file has not been touched at this point, so staying with it loses nothing even
        // if the store went through late.
        m_state = State::File;
        Notice("The protection key could not be moved into the desktop keyring (" +
               (back.answered ? std::string("the key read back differs") : back.reason) +
               "); the key file \"" + path + "\" stays in use.");
        return;
    }
    m_state = State::Keyring;
    // Set before the removal, so the key is in use even if the file cannot be deleted. A file left
    // behind is found again by the next object's Settle, which tries once more.
    m_keys = {fileKey};
    std::string why;
    if (RemoveKeyFile(m_keyDir, &why))
        Notice("The protection key was moved from \"" + path + "\" into the desktop keyring (\"" +
               kKeyringItemLabel + "\"); the key file was removed.");
    else
        Notice("The protection key was moved into the desktop keyring (\"" + std::string(kKeyringItemLabel) +
               "\"), but the key file \"" + path + "\" could not be removed (" + why + ").");
}

// First protect with a keyring that holds no key: a new random key goes
// into the keyring and is used only once it reads back the same.
bool ProtectionKey::CreateInKeyring(std::vector<Key>* keys, std::string* error) {
    Key key;
    if (RAND_bytes(key.bytes, static_cast<int>(kKeySize)) != 1)
        return Fail(error, "No random key could be generated.");
    KeyringAnswer back;
    StoreProtectionKeyItem(key.Bytes(), &back);
    if (!back.answered) {
        // This change of state tells Keys to go on with the key file. The other failures leave
        // KeyringEmpty, so Keys gives up now and a later protect tries again.
        m_state = State::File;
        Notice("The desktop keyring did not take a new protection key (" + back.reason +
               "); it is kept in the key file \"" + m_keyDir + "/" + kSecretKeyFileName + "\" instead.");
        return false;
    }
    // Another run may have stored its key first; whichever landed is used.
    m_keys.clear();
    // Takes what the keyring returned, not the key made above. If two runs stored at the same
    // time, both keys can be in the list, and values under either can be opened.
    for (const KeyringItem& item : back.items) {
        Key stored;
        if (stored.Assign(item.secret)) m_keys.push_back(stored);
    }
    if (m_keys.empty()) return Fail(error, ItemName() + " could not be read back after it was stored.");
    m_state = State::Keyring;
    *keys = m_keys;
    return true;
}

// On success `keys` holds at least one key, with the encrypting one in front. The mutex is held
// throughout, so a second thread waits for the first lookup instead of starting its own.
bool ProtectionKey::Keys(bool create, std::vector<Key>* keys, std::string* error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    keys->clear();
    if (m_home == Home::Keyring && m_state == State::Unknown) Settle();
    if (m_home == Home::Keyring && m_state == State::KeyringEmpty) {
        // A new key could not open anything protected before, so opening fails here without
        // creating one.
        if (!create)
            return Fail(error, "The desktop keyring holds no protection key (\"" +
                                   std::string(kKeyringItemLabel) +
                                   "\"), so values protected earlier cannot be opened.");
        if (CreateInKeyring(keys, error)) return true;
        // Falls through to the key file only when CreateInKeyring switched to it; otherwise its
        // error stands.
        if (m_state != State::File) return false;
    }
    if (m_home == Home::Keyring && m_state == State::Fault) return Fail(error, m_fault);
    if (m_home == Home::Keyring && m_state == State::Keyring) {
        *keys = m_keys;
        return true;
    }
    // The file home reads the key anew on each call and keeps no copy in the object, so a file
    // that was changed or removed is noticed at once.
    Key key;
    if (!GetKey(m_keyDir, create, &key, error)) return false;
    keys->push_back(key);
    return true;
}

bool ProtectSecret(ProtectionKey& key, const std::string& plain, std::string* blob, std::string* error) {
    // Cleared before `plain` is read, so the two must be different strings. On failure the caller
    // finds an empty blob.
    blob->clear();
    std::vector<Key> keys;
    if (!key.Keys(true, &keys, error)) return false;
    // front() is valid because Keys returns true only with a non-empty list.
    return Encrypt(keys.front(), plain, blob, error);
}

bool UnprotectSecret(ProtectionKey& key, const std::string& blob, std::string* plain, std::string* error) {
    plain->clear();
    // Checked before the keys are fetched, so a damaged value causes no keyring lookup, and it
    // gives Decrypt the minimum length it relies on. A blob of exactly 29 bytes is valid and holds
    // an empty secret.
    if (blob.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(blob[0]) != kBlobVersion)
        return Fail(error, "The protected value is damaged or of an unknown kind.");
    std::vector<Key> keys;
    if (!key.Keys(false, &keys, error)) return false;
    // The tag tells whether a key fits: a wrong one fails in Decrypt and the next is tried. When
    // none fits, `error` holds the message from the last attempt.
    for (const Key& candidate : keys)
        if (Decrypt(candidate, blob, plain, error)) return true;
    return false;
}

}  // namespace platform
