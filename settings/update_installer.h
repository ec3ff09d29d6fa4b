#pragma once

// Getting a published update onto the machine: which addresses an installer
// or a download page may come from, the download into the private update
// folder (hashed while it arrives, hashed again from disk, refused unless
// both match the manifest's SHA-256), starting the verified installer, and
// the folder's sweeps.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace UpdateInstaller {

// The file-storage host the maker serves its installers from.
extern const char* const kInstallerStorageHost;

// Whether `url` may be downloaded or opened: https, and a host (compared in
// lower case, whole) that is the update site's host, its "www." form or the
// storage host. Port, user, path and query are not looked at. Never throws.
bool IsAllowedInstallerUrl(const std::string& url);
// The same against the update site on `updateHost`.
bool IsAllowedInstallerUrl(const std::string& url, const std::string& updateHost);

// Exactly 64 characters of 0-9, a-f or A-F.
bool IsSha256Hex(const std::string& text);

// The update folder, under the user's own cache folder (never the shared
// /tmp, where another user could create it first). Not created here.
std::wstring UpdateFolder();
// Same path as UTF-8.
std::string UpdateFolderUtf8();

// Empties the update folder except "install.log": files are deleted, folders
// only when empty, failures skipped. Runs once at start-up on the GUI thread.
void CleanupUpdateFolder();

// One installer download's outcome: at most one of ok, cancelled and a
// non-empty error.
struct DownloadResult {
    bool ok = false;
    bool cancelled = false;  // the cancel flag stopped it; nothing is left on disk
    std::wstring path;       // the verified installer; only when ok
    std::string error;       // a sentence for the user; empty when ok or cancelled
};

// (bytes done, bytes total); total is 0 when the server announced no size.
// Called on the downloading thread.
using DownloadProgressFn = std::function<void(uint64_t done, uint64_t total)>;

// A SHA-256 in progress (OpenSSL's EVP digest).
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    // False when the digest could not be set up, or once a feed failed.
    bool Ok() const { return m_ok; }
    bool Update(const void* data, size_t size);
    // Finishes the digest into 32 bytes; false when that fails. Once only.
    bool Finish(unsigned char digest[32]);

private:
    evp_md_ctx_st* m_context = nullptr;
    bool m_ok = false;
};

// Finishes the hash: 64 lowercase hexadecimal digits, "" when that fails.
std::string HexLower(Sha256Hasher& hasher);
// SHA-256 of the whole file in 1 MiB blocks, lowercase hex, and the bytes
// hashed; "" on any failure.
std::string Sha256File(const std::string& path, uint64_t& bytesRead);

// Where a download may come from and go to, read on the GUI thread: the
// update site's host (for IsAllowedInstallerUrl) and the update folder.
struct DownloadPlace {
    std::string updateHost;
    std::string folder;
};
// The configured site and the user's update folder. GUI thread.
DownloadPlace CurrentDownloadPlace();

// Downloads `url` (https on an allowed host, every redirect too) into the
// update folder, the file named after the `version` and, for its extension,
// the URL's own file name. Blocking; `progress` may be empty; `cancel` is
// read before every read and once more before the final rename. Never throws
// for network, file or hash failures, and leaves no partial file behind.
// Without a place it reads the settings, so only the GUI thread may call it
// so; a worker is handed the place.
DownloadResult DownloadInstaller(const std::string& url, const std::string& expectedSha256,
                                 const std::string& version, DownloadProgressFn progress,
                                 const std::atomic<bool>* cancel);
DownloadResult DownloadInstaller(const std::string& url, const std::string& expectedSha256,
                                 const std::string& version, DownloadProgressFn progress,
                                 const std::atomic<bool>* cancel, const DownloadPlace& place);

// The installer's own extension as the URL's file name gives it (".AppImage",
// ".run"), "" when it has none or one that could not be part of a file name.
std::string InstallerExtension(const std::string& url);
// The version as it goes into a file name: ASCII letters, digits, "-" and
// "." only; "latest" when nothing is left.
std::string SafeVersion(const std::string& version);

// The words the installer is started with, after its own path.
inline constexpr const char* kInstallerSwitches[] = {
    "/SILENT", "/SP-", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS", "/CVUPDATE=1"};

// Makes the verified installer executable for the user alone and starts it
// detached, in a process group of its own, with the switches and
// "/LOG=<update folder>/install.log" as separate words and its output in
// that log. False with "Could not start the installer (error N)." when it
// did not start.
bool StartInstaller(const std::wstring& installerPath, std::string& error);

}  // namespace UpdateInstaller
