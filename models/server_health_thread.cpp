/*
 * Waits on a worker thread for a launched local server and reports the outcome at most once: ready
 * when /health answers 200, an error when the process ends first or time runs out, nothing when
 * cancelled. For an error, the end of the server log is read, searched for a known cause and added
 * to the message. After a ready report the same thread checks the slot count, which affects only
 * the log. The two LooksLike functions classify failure texts by phrases alone.
 */
#include "models/server_health_thread.h"

#include <cctype>
#include <chrono>
#include <fstream>
#include <initializer_list>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Logger.h>
#include <wx/event.h>

#include "app/events.h"
#include "models/local_server_http.h"

namespace {

constexpr size_t kLogTailBytes = 4096;
// Microseconds: half a second for a health request, since cancel, timeout and process exit are not
// looked at while it runs, and two seconds for the slot query.
constexpr long long kHealthTimeoutUs = 500000;
constexpr long long kSlotsTimeoutUs = 2000000;

std::string Lower(const std::string& text) {
    std::string lower = text;
    // The cast matters for UTF-8 text: std::tolower is undefined for the negative values a plain
    // char can have.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The words must be lower-case themselves, as only the text is converted.
bool ContainsAny(const std::string& lower, std::initializer_list<const char*> words) {
    for (const char* word : words)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

// A detached wxThread deletes itself when Entry returns, so it must be created with new and not be
// touched after it runs. The shared cancel flag outlives it and is the way to stop it.
ServerHealthThread::ServerHealthThread(wxEvtHandler* sink, std::string baseUrl,
                                       std::shared_ptr<std::atomic<bool>> cancel,
                                       std::weak_ptr<bool> sinkAlive, platform::ExitWatch process,
                                       std::string logPath, int generation, Poco::Logger* logger,
                                       std::string apiKey, int timeoutMs, int pollStepMs)
    : wxThread(wxTHREAD_DETACHED),
      m_sink(sink),
      m_baseUrl(std::move(baseUrl)),
      m_cancel(std::move(cancel)),
      m_sinkAlive(std::move(sinkAlive)),
      m_process(std::move(process)),
      m_logPath(std::move(logPath)),
      m_generation(generation),
      m_timeoutMs(timeoutMs),
      m_logger(logger),
      m_apiKey(std::move(apiKey)),
      m_pollStepMs(pollStepMs) {}

ServerHealthThread::~ServerHealthThread() = default;

// The explanation stands before the raw log, so the readable part comes first. The path is offered
// only if there is no log text and the caller asks for it, as the timeout does.
std::string ServerHealthThread::FailureText(const std::string& head, bool seeLogWhenNoTail) const {
    std::string text = head;
    const std::string tail = ReadServerLogTail(m_logPath);
    const std::string explanation = ExplainServerStartupError(tail);
    if (!explanation.empty()) text += "\n\n" + explanation;
    if (!tail.empty())
        text += "\n\nLast log output:\n" + tail;
    else if (seeLogWhenNoTail && !m_logPath.empty())
        text += "\n\nSee log: " + m_logPath;
    return text;
}

void ServerHealthThread::Post(bool ready, const std::string& text) {
    auto* event = new wxCommandEvent(ready ? EVT_LOCAL_SERVER_READY : EVT_LOCAL_SERVER_ERROR);
    event->SetExtraLong(m_generation);
    if (!ready) event->SetString(wxString::FromUTF8(text));
    // Checked as late as possible, and the event is deleted here because nobody has taken it over.
    // If the cancel comes just after this check, the generation number still lets OnServerEvent
    // drop the event.
    if (Cancelled()) {
        delete event;
        return;
    }
    PostToAliveHandler(m_sink, m_sinkAlive, event);
}

wxThread::ExitCode ServerHealthThread::Entry() {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (Cancelled()) break;
        const auto elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        // Tested before each round, so the last round may run past the limit by one request and
        // one pause. The message shows whole seconds: 90500 ms reads as 90.
        if (elapsedMs > m_timeoutMs) {
            Post(false, FailureText("Server did not become ready within " +
                                        std::to_string(m_timeoutMs / 1000) + " seconds.",
                                    true));
            break;
        }
        int code = 0;
        // Looked at before the request, since another process on the same port could answer for a
        // server that has ended. Without a valid watch only the timeout reports a failure.
        if (m_process.Valid() && m_process.Ended(&code)) {
            // A server killed by a signal reports 128 + the signal number.
            Post(false,
                 FailureText("llama-server exited (code " + std::to_string(code) + ") before becoming ready.",
                             false));
            break;
        }
        const LocalHttpReply health =
            LocalServerRequest(m_baseUrl, "GET", "/health", m_apiKey, kHealthTimeoutUs);
        // Any other status means not ready yet; llama-server answers 503 while it is still loading
        // the model.
        if (health.answered && health.status == 200) {
            Post(true, std::string());
            // Runs after the ready event is posted, so a slow answer does not hold up the windows.
            if (!Cancelled()) ProbeSlotCount(m_baseUrl, m_apiKey, m_logger);
            break;
        }
        // The pause is cut into ten steps so that a cancel is noticed early: with a step of 50 ms
        // it lasts 500 ms, but ends within about 50 ms of a cancel.
        for (int i = 0; i < 10 && !Cancelled(); ++i)
            wxThread::Sleep(static_cast<unsigned long>(m_pollStepMs));
    }
    // Every way out of the loop is a break, so the process watch is released on each of them.
    m_process.Reset();
    return nullptr;
}

// The result goes only to the log, so without a logger no request is made. An unanswered request
// or a reply that is not a JSON array ends it silently, and parse errors are caught because they
// must not escape the thread's Entry.
void ProbeSlotCount(const std::string& baseUrl, const std::string& apiKey, Poco::Logger* logger) {
    if (!logger) return;
    const LocalHttpReply reply = LocalServerRequest(baseUrl, "GET", "/slots", apiKey, kSlotsTimeoutUs);
    if (!reply.answered) return;
    if (reply.status != 200) {
        logger->warning("slotpin: /slots probe returned HTTP " + std::to_string(reply.status) +
                        " - slot count unverified this launch");
        return;
    }
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var root = parser.parse(reply.body);
        if (root.type() != typeid(Poco::JSON::Array::Ptr)) return;
        const Poco::JSON::Array::Ptr slots = root.extract<Poco::JSON::Array::Ptr>();
        if (!slots) return;
        // The array has one entry per slot. Any count but 1 is logged as an error, 0 included.
        const size_t n = slots->size();
        if (n == 1) {
            logger->information("slotpin: verified single slot (n_slots=1)");
            return;
        }
        logger->error(
            "slotpin: llama-server reports " + std::to_string(n) +
            " slots despite --parallel 1. KV save/restore targets /slots/0 and assumes serialized "
            "single-slot scheduling; the conversation-switch fast path and the multi-window busy notice "
            "are NOT safe under multi-slot assignment. Check the bundled llama-server build before "
            "shipping.");
    } catch (...) {
    }
}

std::string ReadServerLogTail(const std::string& path) {
    if (path.empty()) return std::string();
    try {
        // Opening at the end makes tellg return the size; an empty file, or -1 from a failed
        // tellg, gives an empty tail.
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in) return std::string();
        const std::streamoff size = in.tellg();
        if (size <= 0) return std::string();
        // For a log of 10000 bytes this reads the 4096 bytes from offset 5904.
        const std::streamoff n = std::min<std::streamoff>(size, static_cast<std::streamoff>(kLogTailBytes));
        in.seekg(size - n);
        std::string tail(static_cast<size_t>(n), '\0');
        in.read(tail.data(), n);
        // Keeps only what was really read, in case the file became shorter meanwhile.
        tail.resize(static_cast<size_t>(in.gcount()));
        // The cut can fall inside a line or a UTF-8 character, so the text starts after the first
        // line break. A log of at most 4096 bytes is complete and keeps its first line.
        if (size > static_cast<std::streamoff>(kLogTailBytes) && !tail.empty()) {
            const size_t feed = tail.find('\n');
            if (feed != std::string::npos) tail.erase(0, feed + 1);
        }
        return tail;
    } catch (...) {
        return std::string();
    }
}

// The first matching cause wins, and the architecture is tested first because it names the model's
// problem most exactly. An empty result means no known cause, and FailureText then adds no
// explanation.
std::string ExplainServerStartupError(const std::string& tail) {
    const std::string lower = Lower(tail);
    static const std::string kArchMarker = "unknown model architecture: '";
    const size_t marker = lower.find(kArchMarker);
    if (marker != std::string::npos) {
        // Byte-wise lower-casing keeps offsets, so the name comes from the
        // text as the server wrote it.
        const size_t begin = marker + kArchMarker.size();
        const size_t end = tail.find('\'', begin);
        // If the closing quote is missing, the name stays empty.
        const std::string name = end == std::string::npos ? std::string() : tail.substr(begin, end - begin);
        return "This model uses the '" + name +
               "' architecture, which the llama.cpp engine bundled with Corvantis doesn't support yet. "
               "Models "
               "built on brand-new architectures need a newer llama.cpp release. The file itself is fine: "
               "keep "
               "it for a future Corvantis update, or choose another model for now.";
    }
    if (ContainsAny(lower, {"out of memory", "failed to allocate", "unable to allocate"}))
        return "The model didn't fit in memory. Try a smaller download of the same model (a lower quant such "
               "as "
               "Q4 instead of Q8) or a shorter context length in Settings.";
    if (ContainsAny(lower,
                    {"invalid magic", "failed to read magic", "tensor data is not within the file bounds"}))
        return "The model file looks damaged or incomplete. Delete it in Manage Models and download it "
               "again.";
    return std::string();
}

bool LooksLikeMtpError(const std::string& text) {
    const std::string lower = Lower(text);
    // These phrases state a failure by themselves and decide before the template check, so "failed
    // to load mtp" gives true even in a text that mentions jinja.
    if (ContainsAny(lower, {"failed to create mtp context", "failed to create draft context",
                            "failed to initialize mtp", "failed to initialize draft", "failed to load mtp",
                            "failed to load draft model"}))
        return true;
    // A template failure is never taken for an MTP failure.
    if (ContainsAny(lower, {"--jinja", "jinja", "chat template", "chat_template", "chat-template",
                            "template compile", "template parsing"}))
        return false;
    // These words may also appear in a normal start, so a failure word is required as well:
    // "creating speculative implementation" alone gives false, together with "cuda error" it gives
    // true.
    return ContainsAny(lower, {"draft-mtp", "mtp context", "mtp draft", "nextn_predict_layers",
                               "common_speculative_impl_draft_mtp", "creating speculative implementation"}) &&
           ContainsAny(
               lower, {"failed", "failure", "fatal", "error", "assert", "abort", "exception", "out of memory",
                       "not enough memory", "cannot allocate", "could not allocate", "cuda error"});
}

// A mere mention of jinja is enough, so this is meant for texts already known to report a failure.
// A text can satisfy both this and LooksLikeMtpError, which makes the order of asking matter to a
// caller.
bool LooksLikeTemplateError(const std::string& text) {
    const std::string lower = Lower(text);
    return ContainsAny(
        lower, {"--jinja", "jinja", "chat template", "chat_template", "chat-template",
                "failed to parse template", "failed to compile template", "template parsing",
                "template compile", "template error", "unsupported chat template", "invalid chat template"});
}
