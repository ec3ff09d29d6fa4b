/*
 * Fetches an installer over HTTPS, proves it by SHA-256 and starts it. DownloadInstaller checks
 * the expected digest and the address, sweeps old files, follows the redirects, then streams the
 * body in blocks into both a ".part" file and a hasher. Only when the stream's digest and a second
 * digest read back from the file both match does the file become runnable and get its final name.
 * StartInstaller later takes that path and runs it with a log in the same folder. Shared between
 * calls are the update folder and one atomic counter that keeps file names apart.
 */
#include "settings/update_installer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>
#include <wx/stdpaths.h>

#include "app/path_helpers.h"
#include "platform/dir_reader.h"
#include "platform/durable_file_writer.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "settings/update_checker.h"
#include "transport/https_hops.h"

namespace fs = std::filesystem;

namespace UpdateInstaller {

// Compared as a whole with a host name already lowered, so it has to stay in lower case.
const char* const kInstallerStorageHost = "corvantis-releases.s3.amazonaws.com";

namespace {

// Used both to name a download and to recognise one in the sweep; after a change here, files under
// the old prefix are no longer swept.
constexpr const char* kFilePrefix = "Corvantis_Setup_v";
constexpr uint64_t kMaxInstallerBytes = 4294967296ull;  // 4 GiB, itself allowed
constexpr size_t kReadBlock = 262144;
// Two read blocks, so with full reads progress is reported on every second one.
constexpr uint64_t kProgressStep = 524288;
constexpr size_t kFileHashBlock = 1048576;
constexpr int64_t kPhaseTimeoutMs = 15000;
constexpr int kMaxRedirects = 10;
// Zero seconds and 250000 microseconds, a quarter of a second; spent only on connections that are
// not kept alive.
const Poco::Timespan kOverrunWait(0, 250000);

constexpr const char* kNotHttpsText = "Installer URL is not a valid https:// address.";

// Atomic so that downloads running at the same time in one process still get different numbers.
std::atomic<uint64_t> g_downloadCounter{0};

bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// "<anything>.<pid>.<counter>": what a download of ours is named before its
// extension.
bool EndsInDownloadNumbers(const std::string& stem) {
    // Works from the end backwards, a digit run and its dot per pass. "2.1.0.4321.7" loses ".7",
    // then ".4321", and passes whatever is left in front. "2.1" fails in the second pass because
    // no dot stands before the "2".
    size_t end = stem.size();
    for (int part = 0; part < 2; ++part) {
        size_t start = end;
        while (start > 0 && stem[start - 1] >= '0' && stem[start - 1] <= '9') --start;
        // Three refusals: no digits at all, digits reaching the very start, or digits that follow
        // something other than a dot.
        if (start == end || start == 0 || stem[start - 1] != '.') return false;
        end = start - 1;
    }
    return true;
}

// A download's file, partial or finished, as a sweep finds it.
bool IsStaleDownload(const std::string& name, const std::string& extension) {
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (name.rfind(kFilePrefix, 0) != 0) return false;
    std::string stem = name.substr(std::char_traits<char>::length(kFilePrefix));
    // With ".run" as extension, "2.1.0.4321.7.part" and "2.1.0.4321.7.run" both reduce to the
    // numbered stem, while a finished file with another ending is left alone. With no extension
    // the name is tested as it is, since finished files then have no ending either.
    if (EndsWith(stem, ".part"))
        stem.resize(stem.size() - 5);
    else if (!extension.empty() && EndsWith(stem, extension))
        stem.resize(stem.size() - extension.size());
    else if (!extension.empty())
        return false;
    return EndsInDownloadNumbers(stem);
}

// Best effort: a folder that can't be read or a file that can't be deleted is passed over
// silently. It has to run before the new download creates its own file, because that name would
// match too.
void SweepStaleDownloads(const std::string& folder, const std::string& extension) {
    platform::DirReader reader(folder);
    if (!reader) return;
    platform::DirEntry entry;
    while (reader.Next(&entry)) {
        if (entry.type == DT_DIR || !IsStaleDownload(entry.name, extension)) continue;
        ::unlink(JoinPath(folder, entry.name).c_str());
    }
}

// Content-Length as a count of bytes: leading digits in base 10, 0 when
// there is none, the largest count when it overflows (and so refused).
uint64_t AnnouncedLength(const Poco::Net::HTTPResponse& response) {
    // 0 stands for "length unknown" from here on: the caller then skips the length comparison and
    // leaves the verdict to the digest.
    if (!response.has("Content-Length")) return 0;
    const std::string text = TrimCopy(response.get("Content-Length"));
    uint64_t value = 0;
    // from_chars stops at the first character that is not a digit, so "123abc" gives 123, and "-5"
    // gives 0 because a sign is not accepted for an unsigned value.
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (parsed.ec == std::errc::result_out_of_range) return UINT64_MAX;
    if (parsed.ec != std::errc()) return 0;
    return value;
}

// After the announced length: whether the server went on sending. Bytes
// past the length come with the body, so a connection that stays quiet for
// a moment (none at all when it is kept alive) has nothing more.
bool BodyOverran(HopChain& chain) {
    // Call it only after the announced number of bytes has been read; earlier, the rest of the
    // body itself would count as an overrun.
    try {
        Poco::Net::StreamSocket& socket = chain.session->socket();
        // Decrypted bytes already waiting count first: the descriptor has
        // nothing more to say about them.
        const Poco::Timespan wait = chain.response->getKeepAlive() ? Poco::Timespan(0) : kOverrunWait;
        if (socket.available() <= 0 && !socket.poll(wait, Poco::Net::Socket::SELECT_READ)) return false;
        char byte = 0;
        // A readable socket may also mean that the server closed the connection; the read then
        // returns 0, which is no overrun. Only a real byte counts.
        return socket.receiveBytes(&byte, 1) > 0;
    } catch (...) {
        return false;  // a reset or a TLS close without notice: nothing more came
    }
}

// A null pointer means the caller offers no way to cancel, and reads as not raised.
bool StopRaised(const std::atomic<bool>* cancel) {
    return cancel && cancel->load();
}

}  // namespace

// ---- addresses ----

bool IsAllowedInstallerUrl(const std::string& url) {
    // Reads the configured site, so it is bound to the GUI thread like CurrentUpdateSite; workers
    // use the overload that is given the host.
    try {
        return IsAllowedInstallerUrl(url, UpdateChecker::CurrentUpdateSite().host);
    } catch (...) {
        return false;
    }
}

// Judges one address by scheme and host, for the first request and for each redirect. An address
// that can't be parsed is refused through the catch.
bool IsAllowedInstallerUrl(const std::string& url, const std::string& updateHost) {
    try {
        const Poco::URI uri(url);
        if (ToLowerCopy(uri.getScheme()) != "https") return false;
        const std::string host = ToLowerCopy(uri.getHost());
        const std::string site = ToLowerCopy(updateHost);
        if (host.empty()) return false;
        return (!site.empty() && (host == site || host == "www." + site)) || host == kInstallerStorageHost;
    } catch (...) {
        return false;
    }
}

bool IsSha256Hex(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Gives the ending with its dot, or "" when there is none fit for a file name. Parsing the address
// first keeps a query out of it: a path ending in "setup-2.1.run" gives ".run".
std::string InstallerExtension(const std::string& url) {
    std::string path;
    try {
        path = Poco::URI(url).getPath();
    } catch (...) {
        return std::string();
    }
    // Without a slash the whole path is the name; the test is needed because npos + 1 would wrap
    // round to 0 only by accident of its value.
    const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    // Refuses a missing dot, a leading one (".run" is a name, not an ending), a trailing one, and
    // more than 16 characters after it.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size() || name.size() - dot - 1 > 16)
        return std::string();
    const std::string extension = name.substr(dot);
    for (size_t i = 1; i < extension.size(); ++i)
        if (!IsAsciiAlnum(extension[i])) return std::string();
    // The partial file's own ending would make the two names one.
    if (ToLowerCopy(extension) == ".part") return std::string();
    return extension;
}

// Makes a manifest's version fit for a file name. Slashes are dropped, so the result can't leave
// the folder: "2.1/../x" becomes "2.1..x", harmless behind the prefix.
std::string SafeVersion(const std::string& version) {
    std::string safe;
    for (char c : version)
        if (IsAsciiAlnum(c) || c == '-' || c == '.') safe += c;
    return safe.empty() ? std::string("latest") : safe;
}

// ---- the folder ----

std::string UpdateFolderUtf8() {
    // $XDG_CACHE_HOME (or ~/.cache) belongs to this user alone.
    std::string cache = WxToUtf8(wxStandardPaths::Get().GetUserDir(wxStandardPaths::Dir_Cache));
    // An empty result means there is no usable folder; callers test for it before they build a
    // path.
    if (cache.empty()) return std::string();
    return JoinPath(JoinPath(cache, "Corvantis"), "Corvantis_Update");
}

std::wstring UpdateFolder() {
    return Utf8ToWide(UpdateFolderUtf8());
}

// Gathers what a download needs from the settings and the user's folders, so that the download
// itself can run on a worker without reading the configuration.
DownloadPlace CurrentDownloadPlace() {
    DownloadPlace place;
    place.updateHost = UpdateChecker::CurrentUpdateSite().host;
    place.folder = UpdateFolderUtf8();
    return place;
}

void CleanupUpdateFolder() {
    const std::string folder = UpdateFolderUtf8();
    if (folder.empty()) return;
    // lstat: a link planted in place of the folder is not followed, and a
    // folder someone else made is not ours to empty.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;

    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    // The error_code form of increment keeps a failing directory read from throwing; it ends the
    // cleanup instead.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path entry = it->path();
        // The log StartInstaller opened for the last installer run outlives the cleanup.
        if (entry.filename() == "install.log") continue;
        // Kept apart from `ec`, so one entry that can't be removed doesn't end the loop.
        std::error_code removeError;
        // remove() deletes files and links themselves, and folders only when empty.
        fs::remove(entry, removeError);
    }
}

// ---- hashing ----

Sha256Hasher::Sha256Hasher() {
    m_context = EVP_MD_CTX_new();
    // A failed allocation or initialisation is remembered in m_ok; later calls then return false
    // without touching the context.
    m_ok = m_context && EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) == 1;
}

Sha256Hasher::~Sha256Hasher() {
    if (m_context) EVP_MD_CTX_free(m_context);
}

// Failure sticks: after one failed update each later call returns false, so no digest can come out
// of a stream with a gap. An empty block changes nothing.
bool Sha256Hasher::Update(const void* data, size_t size) {
    if (m_ok && size > 0 && EVP_DigestUpdate(m_context, data, size) != 1) m_ok = false;
    return m_ok;
}

bool Sha256Hasher::Finish(unsigned char digest[32]) {
    unsigned int length = 0;
    if (!m_ok || EVP_DigestFinal_ex(m_context, digest, &length) != 1 || length != 32) m_ok = false;
    const bool finished = m_ok;
    m_ok = false;  // a digest is finished once
    return finished;
}

// Uses the hasher up: a second call returns "", the same as for a failed hash.
std::string HexLower(Sha256Hasher& hasher) {
    unsigned char digest[32];
    if (!hasher.Finish(digest)) return std::string();
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (unsigned char byte : digest) {
        // High half first: the byte 0x3C gives "3" and then "c".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

// Returns "" on failure, when `bytesRead` may hold a partial count. An empty file is no failure:
// it has a digest, with 0 bytes read.
std::string Sha256File(const std::string& path, uint64_t& bytesRead) {
    bytesRead = 0;
    Sha256Hasher hasher;
    if (!hasher.Ok()) return std::string();
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::string();
    std::vector<char> block(kFileHashBlock);
    for (;;) {
        const ssize_t n = ::read(fd.Get(), block.data(), block.size());
        // A signal interrupted the read before any data came; it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::string();
        if (n == 0) break;
        if (!hasher.Update(block.data(), static_cast<size_t>(n))) return std::string();
        bytesRead += static_cast<uint64_t>(n);
    }
    return HexLower(hasher);
}

// ---- the download ----

DownloadResult DownloadInstaller(const std::string& url, const std::string& expectedSha256,
                                 const std::string& version, DownloadProgressFn progress,
                                 const std::atomic<bool>* cancel) {
    // Looks up the place in the calling thread, so call it from the GUI thread; a worker passes a
    // place fetched beforehand.
    return DownloadInstaller(url, expectedSha256, version, std::move(progress), cancel,
                             CurrentDownloadPlace());
}

// Blocks until the download ends, and calls `progress` on the calling thread. `cancel` is read
// throughout and must outlive the call. result.ok is set only after the final name is in place.
DownloadResult DownloadInstaller(const std::string& url, const std::string& expectedSha256,
                                 const std::string& version, DownloadProgressFn progress,
                                 const std::atomic<bool>* cancel, const DownloadPlace& place) {
    DownloadResult result;
    auto fail = [&result](const char* text) {
        result.error = text;
        return result;
    };
    auto cancelled = [&result] {
        result.cancelled = true;
        return result;
    };
    // Without a digest to compare with nothing could be accepted, so this fails before any folder
    // or connection is touched.
    if (!IsSha256Hex(expectedSha256)) return fail("Update manifest has no valid SHA-256 for the installer.");
    // HexLower writes lower case, and the comparisons below are exact.
    const std::string expected = ToLowerCopy(expectedSha256);
    // Only the maker's hosts, and only over https: checked here and again
    // for every redirect, before a byte is written.
    if (!IsAllowedInstallerUrl(url, place.updateHost)) return fail(kNotHttpsText);

    // The folder is the user's alone: made 0700, refused when it is a link
    // or someone else's, so nobody can plant a file or a link in it.
    if (place.folder.empty() || !platform::EnsurePrivateDirectory(place.folder, nullptr))
        return fail("Could not write to the temp folder.");
    const std::string extension = InstallerExtension(url);
    SweepStaleDownloads(place.folder, extension);

    // The process id separates running programs, the counter separates downloads within one.
    // Version 2.1.0 in process 4321 gives "Corvantis_Setup_v2.1.0.4321.1.part" for the first
    // download.
    const uint64_t counter = ++g_downloadCounter;
    const std::string base = std::string(kFilePrefix) + SafeVersion(version) + "." +
                             std::to_string(::getpid()) + "." + std::to_string(counter);
    const std::string partPath = JoinPath(place.folder, base + ".part");
    const std::string finalPath = JoinPath(place.folder, base + extension);

    HopOptions options;
    try {
        // Building the context can throw; caught here, it becomes a sentence like every other
        // failure.
        options.context = UpdateChecker::UpdateTlsContext();
    } catch (...) {
        return fail("Could not initialize networking.");
    }
    options.maxRedirects = kMaxRedirects;
    options.timeouts = ClientSessionTimeouts{kPhaseTimeoutMs, kPhaseTimeoutMs, kPhaseTimeoutMs};
    options.userAgent = "Corvantis-Updater";
    options.cancelled = [cancel] { return StopRaised(cancel); };
    const std::string updateHost = place.updateHost;
    options.allowed = [updateHost](const std::string& hop) { return IsAllowedInstallerUrl(hop, updateHost); };

    // Declared outside the try because the handlers read chain.step to choose their sentence, and
    // because the session, response and body are used long after the hops are done.
    HopChain chain;
    HopEnd end = HopEnd::Final;
    try {
        // Follows redirects until a last response, asking `allowed` and `cancelled` through the
        // options. A malformed answer gets its own handler, which must stand before the catch-all.
        end = RunHttpsHops(url, options, chain);
    } catch (const Poco::Net::MessageException&) {
        if (chain.step == HopStep::Receive) return fail("Installer download returned HTTP 0.");
        return fail("Could not reach the download server (no connection?).");
    } catch (...) {
        if (chain.step == HopStep::Open) return fail("Could not build the download request.");
        return fail("Could not reach the download server (no connection?).");
    }
    switch (end) {
        case HopEnd::Cancelled:
            return cancelled();
        case HopEnd::NotHttps:
            return fail(kNotHttpsText);
        // A redirect chain that ends without a usable target is reported by the status of its last
        // response, below.
        case HopEnd::TooManyRedirects:
        case HopEnd::NoLocation:
        case HopEnd::Final:
            break;
    }
    const int status = chain.response ? static_cast<int>(chain.response->getStatus()) : 0;
    if (end != HopEnd::Final || status != 200 || !chain.body) {
        result.error = "Installer download returned HTTP " + std::to_string(status) + ".";
        return result;
    }
    const uint64_t total = AnnouncedLength(*chain.response);
    // Refuses before anything is written. A length too large for 64 bits arrives here as the
    // largest count and is refused as well.
    if (total > kMaxInstallerBytes) return fail("Installer is unexpectedly large; download refused.");

    Sha256Hasher hasher;
    if (!hasher.Ok()) return fail("SHA-256 is unavailable on this system.");

    // The partial file is created new under its exact name (a file planted
    // there is refused, never written through), and removed by the writer
    // on every path that does not end in the final rename.
    platform::DurableWriteOptions writeOptions;
    writeOptions.mode = 0600;
    writeOptions.exactMode = true;
    writeOptions.replace = false;  // the names are unique: anything there was planted
    writeOptions.durable = false;  // swept at the next start; fsync buys nothing
    writeOptions.tempPath = partPath;
    // Owns the partial file from here on: each early return below destroys the writer, and the
    // ".part" file goes with it.
    auto writer = std::make_unique<platform::DurableFileWriter>(finalPath, writeOptions);
    if (!writer->Ok()) return fail("Could not write to the temp folder.");

    std::istream& body = *chain.body;
    std::vector<char> buffer(kReadBlock);
    uint64_t done = 0;
    uint64_t lastReported = 0;
    for (;;) {
        // Read once per block, so a cancel waits at most for the read in progress.
        if (StopRaised(cancel)) return cancelled();
        std::streamsize n = 0;
        try {
            // The last read comes up short and sets the fail bit, yet gcount still tells how much
            // arrived. A body of 600000 bytes comes as 262144, 262144, 75712 and then 0, which
            // ends the loop.
            body.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            n = body.gcount();
        } catch (...) {
            return fail("Download interrupted.");
        }
        // An istream catches what its buffer throws and sets badbit instead, so a broken
        // connection may show up here and not in the catch above. Unchecked, it would look like
        // the end of the body.
        if (body.bad()) return fail("Download interrupted.");
        if (n <= 0) break;
        if (!writer->Write(buffer.data(), static_cast<size_t>(n)))
            return fail("Disk write failed (disk full?).");
        if (!hasher.Update(buffer.data(), static_cast<size_t>(n)))
            return fail("SHA-256 is unavailable on this system.");
        done += static_cast<uint64_t>(n);
        // Guards bodies that announced no length or a false one. Exactly 4 GiB still passes.
        if (done > kMaxInstallerBytes) return fail("Installer is unexpectedly large; download stopped.");
        if (progress && done - lastReported >= kProgressStep) {
            progress(done, total);
            lastReported = done;
        }
    }
    // The counts are compared first, so a short body fails at once without waiting on the socket.
    if (total != 0 && (done != total || BodyOverran(chain))) return fail("Download was incomplete.");
    // The connection is no longer needed while the file is hashed; `body` must not be read after
    // this.
    chain.session.reset();
    // The last report says the whole; one that said it already is not sent
    // twice.
    if (progress && (lastReported != done || done == 0)) progress(done, total);

    // This digest covers the bytes as they came from the network; the hasher is used up
    // afterwards.
    const std::string digest = HexLower(hasher);
    if (digest.empty() || digest != expected)
        return fail("Downloaded installer failed the SHA-256 check and was deleted.");
    uint64_t onDisk = 0;
    // Reads the file back under its partial name, before the rename: the first digest says nothing
    // about what was stored. The count is compared as well as the digest.
    const std::string saved = Sha256File(partPath, onDisk);
    if (saved.empty() || onDisk != done || saved != expected)
        return fail("The saved installer didn't match what was downloaded (disk problem?) and was deleted.");
    // Last chance to cancel; past this point the installer is completed and reported as ok.
    if (StopRaised(cancel)) return cancelled();

    // Verified: runnable, by the user alone, before it takes its final name.
    if (::chmod(partPath.c_str(), 0700) != 0) return fail("Could not finalize the downloaded installer.");
    // Renames the partial file to its final name. The failed step decides the sentence, and a
    // failure after the rename still counts as success because the file is already there.
    if (!writer->Commit()) {
        switch (writer->FailedStep()) {
            case platform::DurableStep::Rename:
                return fail("Could not finalize the downloaded installer.");
            case platform::DurableStep::SyncFolder:
                break;  // in place under its final name
            default:
                return fail("Disk write failed while saving the installer (disk full?).");
        }
    }
    result.ok = true;
    result.path = Utf8ToWide(finalPath);
    return result;
}

// ---- starting it ----

bool StartInstaller(const std::wstring& installerPath, std::string& error) {
    error.clear();
    auto fail = [&error](int code) {
        error = "Could not start the installer (error " + std::to_string(code) + ").";
        return false;
    };
    const std::string path = WideToUtf8(installerPath);
    const std::string folder = UpdateFolderUtf8();
    if (path.empty()) return fail(ENOENT);
    // Runnable by the user alone, and only the file itself: a link is refused.
    platform::UniqueFd installer(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!installer) return fail(errno);
    struct stat st {};
    if (::fstat(installer.Get(), &st) != 0) return fail(errno);
    // A folder can be opened for reading too, so the type has to be checked separately.
    if (!S_ISREG(st.st_mode)) return fail(EACCES);
    if (::fchmod(installer.Get(), 0700) != 0) return fail(errno);
    installer.Reset();

    // The folder is checked again because the download may lie well back and the log is about to
    // be created in it.
    if (folder.empty() || !platform::EnsurePrivateDirectory(folder, nullptr)) return fail(EACCES);
    const std::string logPath = JoinPath(folder, "install.log");
    // Each start empties the log of the one before.
    platform::UniqueFd log(
        ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!log) return fail(errno);

    // The program comes first, then the fixed switches, then the log path. Each is an argument of
    // its own, so a folder name with spaces needs no quoting.
    std::vector<std::string> argv = {path};
    for (const char* word : kInstallerSwitches) argv.emplace_back(word);
    argv.push_back("/LOG=" + logPath);
    int code = 0;
    std::string why;
    // A failure that brings no error number is reported as EIO, so the sentence never says "error
    // 0".
    if (!platform::SpawnDetached(argv, log.Get(), &why, &code)) return fail(code != 0 ? code : EIO);
    return true;
}

}  // namespace UpdateInstaller
