/*
 * Fetches GGUF models over https in two ways: a blocking probe that reads four bytes, and a
 * detached thread that saves the whole body. Both take their options from DownloadHopOptions, let
 * RunHttpsHops follow redirects, then read status, headers and body from the HopChain it filled.
 * The thread passes each block through GgufMagicCheck and a DurableFileWriter, compares byte
 * counts and commits last, so the destination keeps its old content until then. Failures become
 * user text through ExplainDownloadHttpError or DownloadExceptionText. The cancel flag is shared
 * with the creator and checked before each event is posted.
 */
#include "models/model_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <istream>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/URI.h>

#include "app/events.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "platform/durable_file_writer.h"
#include "transport/client_session.h"
#include "transport/https_hops.h"
#include "transport/tls_setup.h"
#include "transport/transport_log.h"

namespace {

const char* const kNotGgufText =
    "The server sent something that isn't a GGUF model file (often a web page or an error message). "
    "Check that the link points to a .gguf file.";
const char* const kNonHttpsRedirectText = "The link redirected to a non-https address; download refused.";
// The sentence stops inside an open bracket; ExplainDownloadHttpError appends the two uploader
// names and the closing bracket, so a change to this ending must be matched there.
const char* const kGatedModelText =
    "This model is gated: Hugging Face requires signing in and accepting its license before downloading, and "
    "Corvantis can't sign in for you. Look for a community upload of the same model (for example from ";
const char* const kCommunityUploaders[2] = {"bartowski", "unsloth"};
// Upper limit on new temporary names tried when a name is already taken; other creation errors end
// the attempts at once.
constexpr int kTempNameAttempts = 16;

// Shared by all download threads of the process, hence atomic. Each temporary name uses up one
// number, a retry after a name clash included.
std::atomic<uint64_t> g_downloadCounter{0};

// A decimal integer behind optional blanks; trailing text is ignored.
bool ParseLeadingInt64(const std::string& text, int64_t* value) {
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    const char* begin = text.data() + pos;
    const char* end = text.data() + text.size();
    int64_t parsed = 0;
    // from_chars skips no blanks itself and stops at the first character that is not a digit, so
    // "4096 x" gives 4096, while "*" or an empty text is an error and leaves *value untouched.
    const auto result = std::from_chars(begin, end, parsed);
    if (result.ec != std::errc() || result.ptr == begin) return false;
    *value = parsed;
    return true;
}

// Stricter than ParseLeadingInt64: the number must fill the rest of the header, because the
// download compares it with the bytes received. A missing header or one like "123abc" gives -1,
// and callers treat a negative result as an unknown length.
int64_t ContentLengthOf(const Poco::Net::HTTPResponse& response) {
    if (!response.has("Content-Length")) return -1;
    const std::string text = response.get("Content-Length");
    int64_t value = -1;
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    const auto result = std::from_chars(text.data() + pos, text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return -1;
    return value;
}

// The download's options for the shared hop loop.
HopOptions DownloadHopOptions(int timeoutSeconds) {
    HopOptions options;
    options.maxRedirects = kMaxModelRedirects;
    // Widened to 64 bits before the multiplication, so a large number of seconds cannot overflow
    // int. A probe's 30 seconds become 30000 ms, used alike for connecting, sending and receiving.
    const int64_t ms = int64_t{timeoutSeconds} * 1000;
    options.timeouts = ClientSessionTimeouts{ms, ms, ms};
    options.userAgent = "Corvantis/1.0";
    options.headers = {{"Accept", "*/*"}};
    return options;
}

std::string ExceptionText(const std::exception& e) {
    // what() of a POCO exception gives only the class name; displayText() adds the message with
    // the actual cause.
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&e)) return poco->displayText();
    return e.what();
}

}  // namespace

std::string DownloadExceptionText(const std::exception& e, const std::string& url) {
    // Must come before the general wording below, since a DNSException would otherwise be shown in
    // POCO's own terms. HostNotFoundException derives from it and is caught here too.
    if (dynamic_cast<const Poco::Net::DNSException*>(&e)) {
        std::string host;
        try {
            // An address that cannot be parsed makes the URI constructor throw; host then stays
            // empty and the text says "the server" instead of a name.
            host = Poco::URI(url).getHost();
        } catch (const Poco::Exception&) {
        }
        return "Could not reach " + (host.empty() ? std::string("the server") : host) +
               ": no network connection or the name cannot be resolved.";
    }
    return WxToUtf8(AppendCertificateHint(ExceptionText(e)));
}

// Collects bytes until four are held, then compares once and keeps that verdict for later calls.
// Blocks of "GG" and "UF" plus data take 2 and then 2 bytes and end in Gguf. A body shorter than
// four bytes stays Undecided, which Download checks for after its loop.
GgufMagicCheck::State GgufMagicCheck::Feed(const char* data, size_t size) {
    if (m_state != State::Undecided) return m_state;
    // The subtraction cannot wrap: m_held never exceeds 4, and at 4 the state is already decided,
    // so the call has returned above.
    const size_t take = std::min(size, sizeof m_bytes - m_held);
    if (take > 0) std::memcpy(m_bytes + m_held, data, take);
    m_held += take;
    if (m_held == sizeof m_bytes)
        m_state = std::memcmp(m_bytes, "GGUF", 4) == 0 ? State::Gguf : State::NotGguf;
    return m_state;
}

std::string DownloadTempPath(const std::string& destination) {
    // fetch_add returns the value before the addition, so the first name ends in 1. Two threads
    // saving to the same destination still get different names.
    const uint64_t n = g_downloadCounter.fetch_add(1) + 1;
    return destination + ".download." + std::to_string(static_cast<long long>(::getpid())) + "." +
           std::to_string(n);
}

std::string DownloadHostHeader(const std::string& host, unsigned short port) {
    return HopHostHeader(host, port);
}

bool RemoveFileQuietly(const std::string& path) {
    if (path.empty()) return true;
    struct stat st {};
    // lstat looks at a symbolic link itself, so a dangling link counts as present and is removed,
    // and the target of a link is left alone. An error other than ENOENT, such as a folder that
    // may not be searched, returns false.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    // The file may vanish between the two calls; ENOENT from unlink therefore counts as success as
    // well.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::string SystemErrorText(int code) {
    if (code == 0) return std::string();
    char buffer[256] = {};
    // The GNU form returns the text, which may not be in the buffer.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    std::string result = text ? text : "";
    while (!result.empty() &&
           (result.back() == '\r' || result.back() == '\n' || result.back() == ' ' || result.back() == '\t'))
        result.pop_back();
    // An errno value without a sentence yields "Unknown error 9999" from the C library; it is
    // replaced by "System error 9999".
    if (result.empty() || result.rfind("Unknown error", 0) == 0)
        return "System error " + std::to_string(code);
    return result;
}

// Recognises a certificate failure by two phrases of OpenSSL's error text, since only the text
// arrives here. Other text passes through without a hint. Bytes that are not valid UTF-8 are
// repaired before the conversion to wxString.
wxString AppendCertificateHint(const std::string& text) {
    std::string result = text;
    if (text.find("certificate verify failed") != std::string::npos ||
        text.find("SSL routines") != std::string::npos) {
        result +=
            "\n\nThis looks like an HTTPS certificate problem. It can happen on work/company networks, "
            "antivirus web filtering, or proxy-inspected traffic.";
        result +=
            "\n\nTry downloading the model in your browser and placing the .gguf file in the Corvantis "
            "models "
            "folder, or try again from another network.";
    }
    return Utf8ToWx(RepairUtf8(result));
}

// Chooses the text by status, and for 401 and 403 by host as well: on a hub host they mean a gated
// model, elsewhere a plain refusal. The url must be that of the hop that answered, not the link
// first typed, because a redirect may have left the hub. A status without a sentence of its own
// shows the server's reason, as in "Server returned HTTP 500 Internal Server Error".
std::string ExplainDownloadHttpError(int status, const std::string& reason, const std::string& url,
                                     const ModelHubHosts& hub) {
    std::string host;
    try {
        // Lower case, because host names ignore case and the result is looked up in the hub's host
        // list. An address that cannot be parsed leaves host empty, and the failure text is still
        // built.
        host = ToLowerCopy(Poco::URI(url).getHost());
    } catch (...) {
        host.clear();
    }
    if ((status == 401 || status == 403) && hub.Contains(host)) {
        std::string text;
        text.reserve(320);
        text.append(kGatedModelText)
            .append(kCommunityUploaders[0])
            .append(" or ")
            .append(kCommunityUploaders[1])
            .append(").");
        return text;
    }
    const std::string code = std::to_string(status);
    if (status == 401 || status == 403)
        return std::string("The server refused access (HTTP ").append(code).append(").");
    if (status == 404)
        return "File not found (HTTP 404). Check the link: it should point to a single .gguf file.";
    if (status == 429)
        return "The server is rate-limiting downloads (HTTP 429). Wait a few minutes and try again.";
    return std::string("Server returned HTTP ").append(code).append(" ").append(reason);
}

std::string ExplainDownloadHttpError(int status, const std::string& reason, const std::string& url) {
    return ExplainDownloadHttpError(status, reason, url, LastModelHubHosts());
}

ModelUrlProbe ProbeModelUrl(const std::string& url) {
    return ProbeModelUrl(url, LastModelHubHosts());
}

// Asks for the first four bytes only and takes the total size from the headers. Both outcomes come
// back in the result; exceptions derived from std::exception are turned into its message. The size
// may be filled in even when ok stays false, namely when the body is not GGUF.
ModelUrlProbe ProbeModelUrl(const std::string& url, const ModelHubHosts& hub) {
    ModelUrlProbe result;
    // Declared outside the try block so that the handler can still read the address of the hop
    // that failed.
    HopChain chain;
    try {
        EnsureTlsInitialized();
        HopOptions options = DownloadHopOptions(kProbeTimeoutSeconds);
        // Bytes 0 to 3 inclusive, exactly the length of the magic compared below.
        options.headers.push_back({"Range", "bytes=0-3"});
        switch (RunHttpsHops(url, options, chain)) {
            case HopEnd::NotHttps:
                result.message = kNonHttpsRedirectText;
                return result;
            case HopEnd::TooManyRedirects:
                result.message = "Too many redirects.";
                return result;
            case HopEnd::NoLocation:
                result.message = "Redirect with no Location header.";
                return result;
            case HopEnd::Cancelled:
            case HopEnd::Final:
                break;
        }
        const int status = static_cast<int>(chain.response->getStatus());
        if (status == 206) {
            if (chain.response->has("Content-Range")) {
                const std::string range = chain.response->get("Content-Range");
                const size_t slash = range.rfind('/');
                int64_t total = -1;
                if (slash != std::string::npos && ParseLeadingInt64(range.substr(slash + 1), &total) &&
                    total >= 0)
                    result.size = total;
            }
        } else if (status == 200) {
            // Status 200 means the server ignored the range and is sending the whole file, so here
            // Content-Length is the total. Still only four bytes of the body are read.
            if (chain.response->has("Content-Length")) {
                int64_t length = -1;
                if (ParseLeadingInt64(chain.response->get("Content-Length"), &length) && length >= 0)
                    result.size = length;
            }
        } else {
            result.message = ExplainDownloadHttpError(status, chain.response->getReason(), chain.url, hub);
            result.size = -1;
            return result;
        }
        char magic[4] = {};
        chain.body->read(magic, sizeof magic);
        // A body shorter than four bytes sets gcount below 4 and counts as not GGUF, even if what
        // arrived matches so far.
        if (chain.body->gcount() == 4 && std::memcmp(magic, "GGUF", 4) == 0)
            result.ok = true;
        else
            result.message = kNotGgufText;
    } catch (const std::exception& e) {
        result.ok = false;
        result.message = DownloadExceptionText(e, chain.url.empty() ? url : chain.url);
    }
    return result;
}

// A size is held as binding only if the caller vouches for it and it is above 0; otherwise
// expectedSize merely serves as a fallback total for the progress display. A detached wxThread
// must be created on the heap, as it deletes itself after Entry returns.
DownloadThread::DownloadThread(wxEvtHandler* sink, std::string url, std::string destination,
                               int64_t expectedSize, std::shared_ptr<std::atomic<bool>> cancel,
                               std::weak_ptr<bool> alive, int requestId, bool sizeKnown)
    : wxThread(wxTHREAD_DETACHED),
      m_sink(sink),
      m_url(std::move(url)),
      m_destination(std::move(destination)),
      m_expectedSize(expectedSize),
      m_sizeKnown(sizeKnown && expectedSize > 0),
      m_cancel(std::move(cancel)),
      m_alive(std::move(alive)),
      m_requestId(requestId),
      m_hub(LastModelHubHosts()) {}

DownloadThread::~DownloadThread() = default;

wxThread::ExitCode DownloadThread::Entry() {
    Download();
    return nullptr;
}

// Without a flag the download cannot be cancelled. The flag is polled, so a blocked read notices a
// cancel only once it returns.
bool DownloadThread::Cancelled() const {
    return m_cancel && m_cancel->load();
}

// Returns false both for a cancelled download and for a sink that is gone, and the caller need not
// tell them apart: either way nobody is left to report to.
bool DownloadThread::Post(wxEventType type, long extraLong, const std::string& text) {
    if (Cancelled()) return false;  // a cancelled download reports nothing
    auto* event = new wxCommandEvent(type, 0);
    event->SetInt(m_requestId);
    event->SetExtraLong(extraLong);
    event->SetString(Utf8ToWx(RepairUtf8(text)));
    return PostToAliveHandler(m_sink, m_alive, event);
}

void DownloadThread::PostFailure(const std::string& text) {
    if (Cancelled()) return;
    // Only the first line goes to the log; without a line break find gives npos and substr takes
    // the whole text. The event carries all lines.
    const size_t lineEnd = text.find('\n');
    TransportLogWarning("download: failed for " + m_destination + ": " + text.substr(0, lineEnd));
    Post(EVT_MODEL_DOWNLOAD_FAILED, 0, text);
}

// Runs in a fixed order: follow redirects, check status and announced size, open the temporary
// file, copy blocks, compare counts, commit. Failure branches with an open writer reset it before
// reporting, so the temporary file is gone by the time the user reads the message. A failed rename
// is the exception and keeps the file.
void DownloadThread::Download() {
    // Lives outside the try block so that the handlers can drop it, and its temporary file, before
    // they report.
    std::unique_ptr<platform::DurableFileWriter> writer;
    std::string tempPath;
    HopChain chain;
    try {
        EnsureTlsInitialized();
        tempPath = DownloadTempPath(m_destination);

        HopOptions options = DownloadHopOptions(kDownloadTimeoutSeconds);
        options.cancelled = [this]() { return Cancelled(); };
        switch (RunHttpsHops(m_url, options, chain)) {
            case HopEnd::TooManyRedirects:
                PostFailure("Too many redirects " GLYPH_EM_DASH " download failed");
                return;
            case HopEnd::Cancelled:
                return;
            case HopEnd::NotHttps:
                PostFailure(chain.redirected ? kNonHttpsRedirectText
                                             : "Use an https:// link. Plain http downloads are not allowed.");
                return;
            case HopEnd::NoLocation:
                PostFailure("Redirect with no Location header");
                return;
            case HopEnd::Final:
                break;
        }
        const int status = static_cast<int>(chain.response->getStatus());
        // No range was requested, so only 200 promises the whole file; a 206 or 204 is refused as
        // well.
        if (status != 200) {
            PostFailure(ExplainDownloadHttpError(status, chain.response->getReason(), chain.url, m_hub));
            return;
        }

        const int64_t contentLength = ContentLengthOf(*chain.response);
        // Caught before a byte is written. A server that sends no usable length passes here and is
        // measured by the received count after the loop.
        if (m_sizeKnown && contentLength >= 0 && contentLength != m_expectedSize) {
            PostFailure("The server changed the file size between the check and the download (expected " +
                        std::to_string(m_expectedSize) + " bytes, now " + std::to_string(contentLength) +
                        "). Nothing was saved. Try again.");
            return;
        }
        // A vouched size wins, then the announced length, then the unconfirmed hint. The result
        // feeds only the progress display and may be 0 or less when nothing is known.
        const int64_t total =
            m_sizeKnown ? m_expectedSize : (contentLength >= 0 ? contentLength : m_expectedSize);

        // Created new, never through a file that is already there.
        for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
            // The name made before the redirects serves the first attempt. A clash is possible
            // with a file kept by an earlier process that had the same process id.
            if (attempt > 0) tempPath = DownloadTempPath(m_destination);
            platform::DurableWriteOptions writeOptions;
            // Owner may read and write; group and others get no access.
            writeOptions.mode = 0600;
            writeOptions.exactMode = true;
            writeOptions.tempPath = tempPath;
            writeOptions.keepTempOnRenameFailure = true;
            writer = std::make_unique<platform::DurableFileWriter>(m_destination, writeOptions);
            if (writer->Ok() || writer->ErrorCode() != EEXIST) break;
        }
        if (!writer->Ok()) {
            PostFailure("Cannot create temporary file:\n" + tempPath);
            return;
        }

        std::istream& body = *chain.body;
        std::vector<char> buffer(kDownloadBlockBytes);
        GgufMagicCheck magic;
        int64_t received = 0;
        int64_t lastPosted = 0;
        bool posted = false;
        while (!Cancelled()) {
            // The last block is usually short: read then sets the fail and eof bits but gcount
            // still reports its bytes. The next read delivers 0 and ends the loop.
            body.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::streamsize n = body.gcount();
            if (n < 1) break;
            // Checked before the write, so a web page is refused at its first block instead of
            // after the full transfer. Undecided lets the block through, since it reaches only the
            // temporary file.
            if (magic.Feed(buffer.data(), static_cast<size_t>(n)) == GgufMagicCheck::State::NotGguf) {
                writer.reset();
                PostFailure(kNotGgufText);
                return;
            }
            if (!writer->Write(buffer.data(), static_cast<size_t>(n))) {
                writer.reset();
                PostFailure("Disk write failed while downloading:\n" + m_destination);
                return;
            }
            received += n;
            // The first block is always reported so the display starts at once. After that, full
            // blocks of 64 KiB lead to one event per 32 blocks.
            if (!posted || received - lastPosted >= kDownloadProgressStepBytes) {
                long percent = 0;
                if (total > 0) {
                    int64_t value = received * 100 / total;
                    // Clamped because an unconfirmed total may be too small: 150 bytes of an
                    // expected 100 would show 150 percent. An unknown total leaves 0.
                    percent = static_cast<long>(value < 0 ? 0 : (value > 100 ? 100 : value));
                }
                if (Cancelled()) return;  // the writer takes its temporary file along
                lastPosted = received;
                posted = true;
                char text[64];
                // Done and total joined by "|", the form ParseDownloaderProgress splits; two
                // 64-bit numbers and the bar fit well within 64 characters.
                std::snprintf(text, sizeof text, "%lld|%lld", static_cast<long long>(received),
                              static_cast<long long>(total));
                if (!Post(EVT_MODEL_DOWNLOAD_PROGRESS, percent, text)) return;  // the window is gone
            }
        }
        // End of data also sets the fail bit, so only the bad bit tells a broken connection from a
        // finished body.
        if (body.bad()) {
            writer.reset();
            PostFailure("Network read failed before download completed.");
            return;
        }
        // A cancel ends the loop like the end of data does; without this return the partial file
        // would be reported as incomplete.
        if (Cancelled()) return;
        if (received == 0) {
            writer.reset();
            PostFailure("Download produced an empty file.");
            return;
        }
        if (magic.Current() == GgufMagicCheck::State::Undecided) {
            writer.reset();
            PostFailure(kNotGgufText);
            return;
        }
        // Both comparisons are needed: this one covers an announced length, the next one a size
        // vouched for by the caller when the server announced none.
        if (contentLength >= 0 && received != contentLength) {
            writer.reset();
            PostFailure("Incomplete download.\nExpected " + std::to_string(contentLength) +
                        " bytes, received " + std::to_string(received) + " bytes.");
            return;
        }
        if (m_sizeKnown && received != m_expectedSize) {
            writer.reset();
            PostFailure("Incomplete download.\nExpected " + std::to_string(m_expectedSize) +
                        " bytes, received " + std::to_string(received) + " bytes. The file was not saved.");
            return;
        }
        struct stat st {};
        // Compares what the file system holds with what was received, while the old destination is
        // still untouched.
        if (::stat(tempPath.c_str(), &st) != 0) {
            writer.reset();
            PostFailure("Could not verify temporary file:\n" + tempPath);
            return;
        }
        if (static_cast<int64_t>(st.st_size) != received) {
            writer.reset();
            PostFailure("Downloaded file size check failed.\nExpected " + std::to_string(received) +
                        " bytes on disk.");
            return;
        }

        // The failed step decides the outcome: a folder flush failing counts as saved, a failed
        // rename keeps the temporary file for the user, and other steps discard it.
        if (!writer->Commit()) {
            const platform::DurableStep step = writer->FailedStep();
            if (step == platform::DurableStep::SyncFolder) {
                // The complete file is in place; only the folder entry may not be on disk yet.
                TransportLogWarning("download: folder of " + m_destination + " could not be flushed to disk");
            } else if (step == platform::DurableStep::Rename) {
                const std::string reason = SystemErrorText(writer->ErrorCode());
                std::string text = "Could not save downloaded file to:\n" + m_destination;
                if (!reason.empty()) text += "\n\nReason: " + reason;
                text += "\n\nYour existing model file was not removed. The temporary download remains at:\n" +
                        tempPath;
                // The writer is not reset here, and keepTempOnRenameFailure was set above, so the
                // path named in the text still holds the complete download.
                PostFailure(text);
                return;
            } else {
                writer.reset();
                PostFailure("Disk flush failed while saving:\n" + m_destination);
                return;
            }
        }
        TransportLogInfo("download: saved " + m_destination + " (" + std::to_string(received) + " bytes)");
        Post(EVT_MODEL_DOWNLOAD_DONE, 0, m_destination);
    } catch (const std::exception& e) {
        writer.reset();  // takes its temporary file along
        if (Cancelled()) return;
        const wxString text = Utf8ToWx(DownloadExceptionText(e, chain.url.empty() ? m_url : chain.url));
        TransportLogWarning("download: failed for " + m_destination + ": " + ExceptionText(e));
        // Built by hand rather than through PostFailure because the log gets the exception's own
        // text while the user gets the reworded one with its hints.
        auto* event = new wxCommandEvent(EVT_MODEL_DOWNLOAD_FAILED, 0);
        event->SetInt(m_requestId);
        event->SetString(text);
        PostToAliveHandler(m_sink, m_alive, event);
    } catch (...) {
        writer.reset();
        if (!Cancelled()) PostFailure("Download failed.");
    }
}
