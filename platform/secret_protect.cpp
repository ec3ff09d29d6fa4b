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

namespace platform {

const char* const kSecretKeyFileName = "secrets.key";

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr unsigned char kBlobVersion = 1;
// Bound into every tag, so a blob cannot be replayed as some other kind of data.
constexpr char kAssociatedData[] = "corvantis-secret-v1";

struct Key {
    unsigned char bytes[kKeySize];
    Key() { std::memset(bytes, 0, sizeof bytes); }
    ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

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
        if (errno == ENOENT) {
            *missing = true;
            return Fail(error, "The key file \"" + path + "\" does not exist.");
        }
        return Fail(error, "The key file \"" + path + "\" could not be opened (" + Errno() + ").");
    }
    struct stat st;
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
    options.replace = false;
    DurableFileWriter file(path, options);
    if (!file.Ok())
        return Fail(error, "The key file could not be created in \"" + dir + "\" (" +
                               std::strerror(file.ErrorCode()) + ").");
    if (file.Write(key.bytes, kKeySize) && file.Commit()) return true;
    // The folder fsync is as far as the file systems allow.
    if (file.Committed()) return true;
    if (file.FailedStep() == DurableStep::Rename) {
        if (file.ErrorCode() == EEXIST) return true;
        return Fail(error, "The key file could not be put in place in \"" + dir + "\".");
    }
    return Fail(error, "The key file could not be written in \"" + dir + "\".");
}

bool GetKey(const std::string& keyDir, bool create, Key* key, std::string* error) {
    if (keyDir.empty()) return Fail(error, "No folder for the secret key was given.");
    if (!create && !IsDirectory(keyDir)) return Fail(error, "The secret key folder does not exist.");
    if (!EnsurePrivateDirectory(keyDir, error)) return false;
    const std::string path = keyDir + "/" + kSecretKeyFileName;
    bool missing = false;
    if (ReadKeyFile(path, key, &missing, error)) return true;
    if (!missing || !create) return false;
    if (!CreateKeyFile(keyDir, path, error)) return false;
    return ReadKeyFile(path, key, &missing, error);
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

}  // namespace

bool ProtectSecret(const std::string& keyDir, const std::string& plain, std::string* blob,
                   std::string* error) {
    blob->clear();
    Key key;
    if (!GetKey(keyDir, true, &key, error)) return false;
    unsigned char nonce[kNonceSize];
    if (RAND_bytes(nonce, sizeof nonce) != 1) return Fail(error, "No random nonce could be generated.");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return Fail(error, "The cipher could not be set up.");
    std::string out(1 + kNonceSize + plain.size() + kTagSize, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    o[0] = kBlobVersion;
    std::memcpy(o + 1, nonce, kNonceSize);
    int len = 0;
    int tail = 0;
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
        OPENSSL_cleanse(out.data(), out.size());
        return Fail(error, "The secret could not be encrypted.");
    }
    *blob = std::move(out);
    return true;
}

bool UnprotectSecret(const std::string& keyDir, const std::string& blob, std::string* plain,
                     std::string* error) {
    plain->clear();
    if (blob.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(blob[0]) != kBlobVersion)
        return Fail(error, "The protected value is damaged or of an unknown kind.");
    Key key;
    if (!GetKey(keyDir, false, &key, error)) return false;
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
    bool ok =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, b + 1) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAssociatedData),
                          static_cast<int>(sizeof kAssociatedData - 1)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), o, &len, b + 1 + kNonceSize, static_cast<int>(cipherSize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), o + len, &tail) == 1;
    if (!ok) {
        OPENSSL_cleanse(out.data(), out.size());
        return Fail(error, "The protected value could not be opened with this user's key.");
    }
    *plain = std::move(out);
    return true;
}

}  // namespace platform
