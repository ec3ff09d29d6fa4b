// Dispatch of one call: the malformed-call count, the loop and cycle guards
// over the last five executed calls, the folder-access and approval gates,
// then execution through the registry, the background worker or a worker
// of the tool's own, and what the tool's answer means for the turn.

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "agent/agent_loop.h"
#include "agent/approval_request.h"
#include "agent/tool_call_preview.h"
#include "agent/worker_result_cards.h"
#include "app/app_folders.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "platform/fs.h"
#include "tools/core/background_tool_executor.h"
#include "tools/core/resolve_path.h"
#include "tools/core/run_script_args.h"
#include "tools/core/run_script_resolution.h"
#include "tools/core/tool_call_parser.h"
#include "tools/core/tool_card_look.h"
#include "tools/core/tool_dispatch.h"

namespace {

// Decides whether one call may run, runs it, and turns its outcome into the turn's next step.
// DispatchInvocation sends a valid call through the repetition guards and the approval gates to
// ExecuteInvocation, which notes it in m_recentCalls before starting it. Results come back through
// HandleDispatchOutcome, at once or later from the background worker, and RecordGuardOutcome
// completes the noted entry. That order matters, because the guards judge the next call by those
// entries and by what their runs returned.
constexpr int kMalformedCap = 3;
// The cycle guard needs five earlier calls plus the new one; the loop guard looks at only the
// newest four of them plus the new one.
constexpr size_t kRecentCallWindow = 5;
constexpr size_t kSignatureArgsBytes = 4096;
constexpr size_t kSignatureHeadBytes = 256;

// Sixteen digits and the terminating zero fill the 17 bytes; the zero padding keeps the width
// fixed.
std::string Hex64(uint64_t value) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
    return hex;
}

// SHA-256 of a file's bytes as lower-case hex; empty when it cannot be read.
std::string FileSha256(const std::string& path) {
    std::string bytes;
    // An empty result means "no hash". Callers must treat it as no approval and never as a value
    // that can match.
    if (path.empty() || !platform::ReadWholeFile(path, bytes)) return std::string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return std::string();
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

const ToolSpec* FindSpec(const std::string& name) {
    return ToolRegistry::Instance().Find(name);
}

// The registry's display name comes first; the card look covers tools that are unregistered or
// have no display name.
std::string ToolTitleOf(const ToolInvocation& call) {
    const ToolSpec* spec = FindSpec(call.name);
    if (spec && !spec->displayName.empty()) return spec->displayName;
    return ToolCardLookFor(call.name).title;
}

std::string ToolIconOf(const ToolInvocation& call) {
    const ToolSpec* spec = FindSpec(call.name);
    return spec && !spec->icon.empty() ? spec->icon : ToolCardLookFor(call.name).icon;
}

// Builds the answer for a call the guards refuse. Such a call never reaches NoteExecutedCall, so
// the refusal leaves m_recentCalls as it was and an immediate repeat meets the same count.
ToolRunResult GuardCard(const ToolInvocation& call, std::vector<std::string> chips, std::string error) {
    ToolRunResult result;
    result.toolName = call.name.empty() ? "tool" : call.name;
    result.rawCallText = call.rawText;
    // Titled by its tool, as the reopened conversation titles it; the
    // warning sign and the chips say that the guard refused it.
    result.icon = GLYPH_WARNING;
    result.title = ToolCardLookFor(result.toolName).title;
    result.commandEcho = FormatToolCallPreview(call);
    result.chips = std::move(chips);
    result.error = std::move(error);
    return result;
}

bool HasChip(const ToolRunResult& result, const char* chip) {
    return std::find(result.chips.begin(), result.chips.end(), chip) != result.chips.end();
}

}  // namespace

// ------------------------------------------------------------ signatures

uint64_t AgentFnv1a64(const std::string& bytes) {
    uint64_t hash = 0x14650fb0739d0383ULL;
    // The bytes are read as unsigned; a signed char of 0x80 or above would be sign-extended and
    // change the upper bits of the hash.
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string ShortenArgsForSignature(const std::string& args) {
    std::string text;
    text.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        // Both "\r\n" and a lone "\r" become one "\n", so "a\r\nb\rc" gives "a\nb\nc" and calls
        // that differ only in line ends share a signature.
        if (args[i] == '\r') {
            text += '\n';
            if (i + 1 < args.size() && args[i + 1] == '\n') ++i;
        } else {
            text += args[i];
        }
    }
    const size_t begin = text.find_first_not_of(" \t\n");
    // Blank arguments give an empty string, so a call with only spaces repeats a call without
    // arguments.
    if (begin == std::string::npos) return std::string();
    const size_t end = text.find_last_not_of(" \t\n");
    text = text.substr(begin, end - begin + 1);
    // The size is measured after line ends are folded and the text trimmed: exactly 4096 bytes are
    // kept whole, 4097 are shortened.
    if (text.size() <= kSignatureArgsBytes) return text;
    // The head is cut on a character; the hash still covers every byte.
    return text.substr(0, Utf8SafeCutLength(text, kSignatureHeadBytes)) +
           "\n...[signature: bytes=" + std::to_string(text.size()) + " fnv1a64=" + Hex64(AgentFnv1a64(text)) +
           "]";
}

// "PowerShell" with arguments "dir" and a time-out of 5000 gives "powershell|dir|timeout_ms=5000";
// with time-out 0 the suffix is left out. The same command with another time-out therefore counts
// as a different call.
std::string ToolCallSignature(const ToolInvocation& call) {
    std::string name = call.name;
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string signature = name + "|" + ShortenArgsForSignature(call.args);
    if (call.timeoutMs != 0) signature += "|timeout_ms=" + std::to_string(call.timeoutMs);
    return signature;
}

uint64_t OutputFingerprint(const std::string& output) {
    uint64_t hash = 0x14650fb0739d0383ULL;
    bool pendingSpace = false, started = false;
    for (unsigned char c : output) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // A gap is only remembered here and hashed once a further visible character follows.
            // Leading gaps are ignored because nothing has started, trailing ones are never
            // hashed: "  a \n b " gives the hash of "a b".
            pendingSpace = started;
            continue;
        }
        if (pendingSpace) {
            hash ^= 0x20;
            hash *= 0x100000001b3ULL;
            pendingSpace = false;
        }
        started = true;
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string NormalizeScriptName(const std::string& text) {
    // Only the first line names the script; the lines after it are arguments. "Report\n--fast"
    // becomes "report.py", "Run.PY" becomes "run.py", and "tools/run" gives an empty key, which
    // callers take as no match.
    std::string name = TrimAgentText(text.substr(0, text.find_first_of("\r\n")));
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos) return std::string();
    if (name.find('.') == std::string::npos) name += ".py";
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

ToolRunResult MakeLaunchFailedResult(const ToolInvocation& call, const std::string& text) {
    ToolRunResult result;
    result.toolName = call.name.empty() ? "tool" : call.name;
    result.rawCallText = call.rawText;
    result.icon = ToolIconOf(call);
    result.title = ToolTitleOf(call);
    result.commandEcho = FormatToolCallPreview(call);
    result.chips = {"error", "launch failed"};
    // The error is never left empty, because an empty one marks a success elsewhere in the loop.
    result.error = text.empty() ? "Tool failed to start before producing a result." : text;
    return result;
}

std::string DescribeFileChangeSentence(const ToolInvocation& call, const ToolRunResult& result) {
    std::string name =
        result.presentedFiles.empty() ? std::string() : result.presentedFiles.front().displayName;
    if (name.empty()) name = "the file";
    return (call.name == "overwrite_file" ? "I have updated " : "I have created ") + name + ".";
}

// ----------------------------------------------------------------- guards

bool AgentLoop::PassRepetitionGuards(const ToolInvocation& call, const std::string& signature, bool& result) {
    // The count starts at 1 for the new call and adds its matches among the last four entries.
    // With A, B, A noted, a new A counts 1 + 2 = 3 and trips the guard.
    int count = 1;
    const size_t from = m_recentCalls.size() > 4 ? m_recentCalls.size() - 4 : 0;
    for (size_t i = from; i < m_recentCalls.size(); ++i)
        count += m_recentCalls[i].signature == signature ? 1 : 0;
    if (count >= 3) {
        // The first trip of a signature is a checkpoint, the next a hard stop. Only one signature
        // is remembered, so a checkpoint for another call replaces it.
        if (signature == m_loopCheckpointSignature) {
            PublishToolResult(
                GuardCard(call, {"blocked", "loop guard"},
                          "Agent stopped before dispatch: the same tool call was requested " +
                              std::to_string(count) +
                              " times within the recent loop window and was repeated again after a "
                              "checkpoint warning. Tool was not executed."),
                true);
            // The refused call and the queue are answered before Stop clears the call id and the
            // queue.
            SkipQueuedCalls("the loop guard stopped the agent before this call ran.");
            Stop(kAgentStopLoopGuard, "Agent stopped: repeated the same tool call.");
            result = false;
            return false;
        }
        m_loopCheckpointSignature = signature;
        RecordToolResult(
            GuardCard(
                call, {"blocked", "loop guard", "checkpoint"},
                "Loop-guard checkpoint: this exact tool call has been requested " + std::to_string(count) +
                    " times in the recent window, and its previous identical runs returned identical output. "
                    "Repeating it unchanged will not produce a different result; the next identical request "
                    "will hard-stop the agent. Do one of these instead: change the arguments, use a "
                    "different tool, use /wait if you are waiting for something external to change (a "
                    "completed wait re-legitimizes an identical re-check), or ask the user for direction. "
                    "This call was not executed."),
            false);
        SkipQueuedCalls("the loop-guard checkpoint stopped this batch before this call ran.");
        // The turn goes on after a checkpoint, so that the model can read the warning and choose
        // another action.
        ContinueOrStop();
        result = true;
        return false;
    }
    // True only with five noted calls, which also keeps the subtraction in the loop below from
    // wrapping around.
    if (m_recentCalls.size() + 1 >= 6) {
        std::vector<std::string> window;
        for (size_t i = m_recentCalls.size() - 5; i < m_recentCalls.size(); ++i)
            window.push_back(m_recentCalls[i].signature);
        window.push_back(signature);
        std::set<std::string> distinct(window.begin(), window.end());
        // Six calls form a cycle when they hold at most three distinct signatures, each seen at
        // least twice. A, B, C, A, B and a new C qualify, although C counts only 2 for the loop
        // guard; with a new D instead there are four signatures and the call passes.
        bool cycling = distinct.size() <= 3;
        for (const std::string& each : distinct)
            cycling = cycling && std::count(window.begin(), window.end(), each) >= 2;
        if (cycling) {
            const std::string n = std::to_string(distinct.size());
            // Unlike the loop guard's signature, this flag is not tied to particular calls: once
            // it is set, a cycle made of other calls stops the turn as well.
            if (m_cycleCheckpointIssued) {
                PublishToolResult(
                    GuardCard(call, {"blocked", "loop guard", "cycle"},
                              "Agent stopped before dispatch: the recent tool window appears to be "
                              "cycling across " +
                                  n +
                                  " repeated tool calls after a checkpoint warning. Tool was not "
                                  "executed."),
                    true);
                SkipQueuedCalls("the cycle guard stopped the agent before this call ran.");
                Stop(kAgentStopLoopGuard, "Agent stopped: repeated a cycle of tool calls.");
                result = false;
                return false;
            }
            m_cycleCheckpointIssued = true;
            RecordToolResult(
                GuardCard(call, {"blocked", "loop guard", "cycle", "checkpoint"},
                          "Cycle-guard checkpoint: the recent tool window is cycling across " + n +
                              " repeated calls without producing new results. Another cycling call "
                              "will hard-stop the agent. Break the cycle: take a genuinely different "
                              "action, use /wait if you are waiting for something external, or ask "
                              "the user for direction. This call was not executed."),
                false);
            SkipQueuedCalls("the cycle-guard checkpoint stopped this batch before this call ran.");
            ContinueOrStop();
            result = true;
            return false;
        }
    }
    return true;
}

void AgentLoop::NoteExecutedCall(const std::string& signature) {
    int count = 1;
    const size_t from = m_recentCalls.size() > 4 ? m_recentCalls.size() - 4 : 0;
    for (size_t i = from; i < m_recentCalls.size(); ++i)
        count += m_recentCalls[i].signature == signature ? 1 : 0;
    if (!m_recentCalls.empty()) {
        const RecentCall& last = m_recentCalls.back();
        // Warns on the second call in a direct repeat after a failure. If A failed and A comes
        // again, the count is 2 and the notice is added; a third A would count 3 and be held by
        // PassRepetitionGuards before it got here.
        if (last.signature == signature && last.hasOutcome && last.failed && count == 2)
            m_pendingNotice +=
                "\n\n[notice] You just repeated an exact tool call that previously FAILED. One more "
                "identical call "
                "will trip the loop guard. Try a different approach: fix the cause of the failure first, "
                "call "
                "notes_read if a saved path may exist, ask the user where the file lives, or use a different "
                "tool. "
                "Do NOT repeat this exact call.";
    }
    // The entry starts without an outcome. It already counts for the guards, but is neither a
    // failure nor a success until RecordGuardOutcome fills it in.
    RecentCall entry;
    entry.signature = signature;
    m_recentCalls.push_back(entry);
    while (m_recentCalls.size() > kRecentCallWindow) m_recentCalls.erase(m_recentCalls.begin());
}

void AgentLoop::RecordGuardOutcome(const ToolInvocation& call, bool failed, const std::string& output) {
    if (m_recentCalls.empty()) return;
    const std::string signature = ToolCallSignature(call);
    RecentCall& last = m_recentCalls.back();
    // Only the newest entry can take an outcome; a result for any other call changes nothing.
    if (last.signature != signature) return;
    last.failed = failed;
    last.hasOutcome = true;
    last.succeeded = !failed;
    last.outputFingerprint = OutputFingerprint(output);
    if (failed) return;
    // Copied out because the erasures below shift the entries, after which `last` no longer refers
    // to this call's entry.
    const uint64_t fingerprint = last.outputFingerprint;
    // A success wipes earlier failures of the call and runs that said
    // something else: only identical answers keep counting.
    for (size_t i = 0; i + 1 < m_recentCalls.size();) {
        // An erased entry pulls the next one into its place, so the index advances only when
        // nothing was removed. With A failed, B, A succeeded, the first A goes and B, A remain, so
        // the next A counts 2 instead of 3. The newest entry is outside the loop's range.
        const RecentCall& entry = m_recentCalls[i];
        if (entry.signature == signature &&
            (entry.failed || (entry.succeeded && entry.outputFingerprint != fingerprint)))
            m_recentCalls.erase(m_recentCalls.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

// --------------------------------------------------------------- dispatch

bool AgentLoop::ScriptApproved(const ToolInvocation& call, const ToolContext& context) {
    // A call of another tool returns here without using up the approval; only a script run spends
    // it.
    if (call.name != "python_run_script" || m_approvedScripts.empty()) return false;
    const std::string key = NormalizeScriptName(call.args);
    bool approved = false;
    for (const ApprovedScript& script : m_approvedScripts) {
        if (key.empty() || script.key != key) continue;
        // Bound to the file that was approved, as it was, and to the file the
        // run would use (the job's own resolution): a script edited since, or
        // a reference that now names another file, asks again.
        std::string reference, path, displayName, error;
        std::vector<std::string> argLines;
        SplitArgLines(call.args, reference, argLines);
        // The path must match exactly and the file is hashed again at this moment, so the approval
        // holds only for unchanged content. A failed resolution or an unreadable file leaves the
        // call unapproved.
        approved = ResolvePythonRunScriptArguments(reference, context.workingDir, context.projectRoot,
                                                   ScriptLaneLookupsOf(context), path, displayName, error) &&
                   path == script.path && !script.sha256.empty() && FileSha256(script.path) == script.sha256;
        break;
    }
    m_approvedScripts.clear();  // one use, matched or not
    m_approvedScriptsTurns = 0;
    return approved;
}

// Returns true while the turn goes on, whether the call ran, waits for an answer or was refused
// with a result the model can react to; false comes from the branches that stopped the turn or
// from an outcome status that is not handled.
bool AgentLoop::DispatchInvocation(const ToolInvocation& call) {
    m_currentToolCallId = call.toolCallId;
    if (!call.valid) {
        ++m_malformedInRow;
        // A refused setup call may carry a key: it is shown only in its own
        // safe form, never as the model wrote it.
        const bool setup = call.name == "setup_connection" ||
                           (call.name.empty() && call.rawText.find("setup_connection") != std::string::npos);
        ToolInvocation setupCall = call;
        // The name is set on a copy, so that the preview takes the setup tool's form even when the
        // name could not be read from the call.
        setupCall.name = "setup_connection";
        const std::string preview =
            setup ? FormatToolCallPreview(setupCall) : ElideForDiagnosticPreview(call.rawText);
        ToolRunResult result;
        result.toolName = call.name.empty() ? "tool" : call.name;
        result.rawCallText = preview;
        result.title = call.name.empty() ? "Tool" : call.name;
        result.commandEcho = preview.empty() ? "<malformed tool_call>" : preview;
        result.error = call.error.empty() ? "Invalid tool invocation." : call.error;
        result.icon = GLYPH_WARNING;
        result.chips = {"error"};
        // Three malformed calls in a row play out like this: the first returns its plain error,
        // the second adds this correction hint, the third stops the turn. The hint's last part
        // depends on whether the call has an id, which tells native calls from calls written in
        // the text.
        if (m_malformedInRow == 2)
            result.error +=
                "\nThis is malformed tool call 2 of " + std::to_string(kMalformedCap) +
                " allowed. Do NOT repeat the previous block. Reply with ONLY one corrected tool call "
                "and nothing else," +
                std::string(call.toolCallId.empty()
                                ? " ending with the literal closing tag </tool_call>."
                                : " using the same native tool-call format as before with corrected "
                                  "arguments.");
        if (m_malformedInRow < kMalformedCap) {
            RecordAndContinue(result, false);
            return true;
        }
        PublishToolResult(result, true);
        SkipQueuedCalls("the agent stopped on repeated malformed tool calls before this call ran.");
        Stop(kAgentStopMalformedCap,
             "Agent stopped: " + std::to_string(kMalformedCap) + " malformed tool calls in a row.");
        return false;
    }
    // One well-formed call ends the row, even if a guard refuses it or the user later denies it.
    m_malformedInRow = 0;
    const std::string signature = ToolCallSignature(call);
    bool guarded = true;
    if (!PassRepetitionGuards(call, signature, guarded)) return guarded;

    ToolContext context = m_cb.buildToolContext ? m_cb.buildToolContext() : ToolContext();
    // The call's own time-out replaces the context's only for powershell, and it stays in the
    // context saved for an approval card.
    if (call.name == "powershell" && call.timeoutMs != 0) context.timeoutMs = call.timeoutMs;
    const bool preApproved = m_history && m_history->IsToolPreApproved(call.name);
    // Asking has a side effect: for a script run it spends the remembered approval, so it must be
    // called only once per dispatch.
    const bool scriptApproved = ScriptApproved(call, context);
    ApprovalRequest request;
    // Folder access is asked first. After a grant ApprovePending dispatches the call again, and
    // that second pass can reach the tool's own card.
    bool wait = BuildFolderAccessRequest(call, context, request);
    // The chat's trust covers its tools, never what cannot be undone; a call
    // that cannot start (no PowerShell here) fails at once instead of asking.
    if (!wait && !scriptApproved && ToolStartProblem(call).empty())
        wait = BuildApprovalRequest(call, context, request, preApproved);
    if (!wait) return ExecuteInvocation(call, context);
    // The call and its context are parked here until ApprovePending, DenyPending or
    // CancelPendingApproval takes them out. The true returned below means that the turn is alive
    // and waiting.
    m_approvalPending = true;
    m_approvalCall = call;
    m_approvalContext = context;
    m_approvalFolder = request.grantFolder;
    m_approvalCard = request.card;
    AgentEvent event;
    event.type = kAgentApprovalRequired;
    event.block = request.card;
    event.startExpanded = true;
    Post(event);
    return true;
}

// -------------------------------------------------------------- execution

bool AgentLoop::ExecuteInvocation(const ToolInvocation& call, const ToolContext& context) {
    m_currentToolCallId = call.toolCallId;
    const std::string signature = ToolCallSignature(call);
    // Noted before the tool starts, because RecordGuardOutcome expects to find the call as the
    // newest entry.
    NoteExecutedCall(signature);
    AgentEvent event;
    event.type = kAgentToolCall;
    event.tool = call.name;
    event.commandEcho = FormatToolCallPreview(call);
    event.toolCallId = call.toolCallId;
    event.signature = signature;
    Post(event);

    // A wait goes to its own executor and does not pass through the registry's dispatch below.
    if (call.name == "wait") return StartWait(call, context);
    const ToolSpec* spec = FindSpec(call.name);
    if (spec && spec->policy.backgroundWorker && !spec->policy.async) {
        uint64_t runId = 0;
        // The running state is filled in only after a successful start, so a refused start leaves
        // nothing to undo. The run id is kept to match the worker's answer later.
        if (m_background && m_background->Start(call, context, &runId)) {
            m_toolRunning = true;
            m_runningCall = call;
            m_runningContext = context;
            m_runningRunId = runId;
            PostRunningBlock(call, context);
            return true;
        }
        // A failed start counts as a failure for the guards, so repeating the call at once brings
        // the warning notice, but it is not charged as a step.
        RecordGuardOutcome(call, true, std::string());
        RecordAndContinue(
            MakeLaunchFailedResult(call, "The background tool worker is already busy or could not start."),
            false);
        return true;
    }
    return HandleDispatchOutcome(call, context, InvokeRegisteredTool(call, context, m_deps));
}

void AgentLoop::RememberCreatedScript(const ToolRunResult& result, const ToolContext& context) {
    // Only the latest created script is remembered. The old approval goes first, so the early
    // returns below leave none behind.
    m_approvedScripts.clear();
    m_approvedScriptsTurns = 0;
    // The caller has checked that there is at least one presented file; front() on an empty list
    // would be undefined.
    const PresentedFile& file = result.presentedFiles.front();
    const std::string key = NormalizeScriptName(file.displayName);
    if (key.empty()) return;
    // A project chat's script in its own Scripts folder is not the one the
    // card approved.
    if (!context.projectRoot.empty() &&
        IsExistingFile(
            AppendPathComponent(ResolveWorkspacePath(context.workingDir, "Scripts"), file.displayName)))
        return;
    ApprovedScript script;
    script.key = key;
    script.path = file.diskPath;
    script.sha256 = FileSha256(file.diskPath);
    if (script.sha256.empty()) return;  // nothing to bind the approval to
    m_approvedScripts.push_back(script);
    // Lets the approval outlast one turn start: created in one turn, the script can still run
    // without a card in the next, but not in the turn after that.
    m_approvedScriptsTurns = 1;
}

bool AgentLoop::IsRepeatedFileDelivery(const ToolInvocation& call, const ToolRunResult& result,
                                       const ToolContext& context) {
    // Counts only successful writes outside a project that really created or overwrote a file. The
    // first delivery of a path is noted and returns false; a second one in the same turn returns
    // true.
    const bool delivery = (call.name == "write" || call.name == "overwrite_file") &&
                          context.projectRoot.empty() && result.error.empty() &&
                          !result.presentedFiles.empty() &&
                          (HasChip(result, "created") || HasChip(result, "overwritten"));
    if (!delivery) return false;
    const PresentedFile& file = result.presentedFiles.front();
    // Paths are compared exactly: names differing in case are other files.
    const std::string key = file.diskPath.empty() ? file.displayName : file.diskPath;
    if (std::find(m_deliveredFiles.begin(), m_deliveredFiles.end(), key) != m_deliveredFiles.end())
        return true;
    m_deliveredFiles.push_back(key);
    return false;
}

bool AgentLoop::HandleDispatchOutcome(const ToolInvocation& call, const ToolContext& context,
                                      const DispatchOutcome& outcome) {
    // A worker's answer arrives later: it is filed under its own call's id.
    m_currentToolCallId = call.toolCallId;
    const ToolRunResult& result = outcome.result;
    switch (outcome.status) {
        case DispatchStatus::Async:
            // The worker has only been started, so the call is parked as running and its guard
            // entry gets no outcome yet.
            m_toolRunning = true;
            m_runningCall = call;
            m_runningContext = context;
            PostRunningBlock(call, context);
            return true;
        case DispatchStatus::Error:
            RecordGuardOutcome(call, true, std::string());
            // An error reported by the dispatch is charged as a step, unlike a background worker
            // that could not start.
            RecordAndContinue(result, true);
            return true;
        case DispatchStatus::Completed:
            break;
        default:
            return false;
    }
    // Connection setup ends the turn whether it worked or not; a failed card is shown expanded.
    if (call.name == "setup_connection") {
        const bool failed = !result.error.empty();
        RecordGuardOutcome(call, failed, result.body);
        PublishToolResult(result, failed);
        SkipQueuedCalls("connection setup ended this turn.");
        Stop(kAgentStopNormal, std::string());
        return true;
    }
    RecordGuardOutcome(call, !result.error.empty(), result.body);
    if (call.name == "python_create_script" && result.error.empty() && !result.presentedFiles.empty())
        RememberCreatedScript(result, context);
    // A repeated delivery may end the turn only when nothing is queued, since Stop would drop the
    // calls behind it. With calls queued, the check is not made and the file is not noted as
    // delivered.
    if (m_queuedCalls.empty() && IsRepeatedFileDelivery(call, result, context)) {
        PublishToolResult(result, false);
        AgentEvent done;
        done.type = kAgentTurnComplete;
        done.message = DescribeFileChangeSentence(call, result);
        // The closing sentence is posted before Stop sends the end event, so the window gets the
        // text while the turn is still active.
        Post(done);
        Stop(kAgentStopNormal, std::string());
        return true;
    }
    RecordAndContinue(result, true);
    return true;
}

void AgentLoop::PostRunningBlock(const ToolInvocation& call, const ToolContext& context) {
    if (!m_sink) return;
    AgentEvent event;
    event.type = kAgentStatus;
    event.startExpanded = false;
    ToolBlock& block = event.block;
    block.icon = ToolIconOf(call);
    block.title = ToolTitleOf(call);
    block.chips = {"running"};
    block.live = true;
    // Milliseconds are rounded up to whole seconds: 1500 gives (1500 + 999) / 1000 = 2, and 1000
    // gives 1. A short limit is therefore never shown as 0.
    if (call.name == "powershell" && context.timeoutMs > 0)
        block.timeoutSeconds = (context.timeoutMs + 999) / 1000;
    int waitSeconds = 0;
    if (call.name == "wait" && ParseWaitArgs(call.args, waitSeconds, block.statusLabel))
        block.waitSeconds = waitSeconds;
    Post(event);
}

bool AgentLoop::OnBackgroundToolFinished(const std::string& toolName, uint64_t runId,
                                         const DispatchOutcome& outcome, bool stopRequested) {
    if (!m_active || !m_toolRunning) return false;
    const ToolSpec* spec = FindSpec(m_runningCall.name);
    if (!spec || !spec->policy.backgroundWorker || spec->policy.async) return false;
    // The run it waits for, by id: a late result of a stopped run is not it.
    if (toolName != m_runningCall.name || runId == 0 || runId != m_runningRunId) return false;
    // The running state is moved out and emptied before the outcome is handled, because handling
    // it may start another tool that fills the same fields.
    m_toolRunning = false;
    const ToolInvocation call = std::move(m_runningCall);
    const ToolContext context = std::move(m_runningContext);
    m_runningCall = ToolInvocation();
    m_runningContext = ToolContext();
    m_runningRunId = 0;
    // A stop counts whether the loop or the worker's side noticed it. The outcome is still noted
    // for the guards, then the call is closed as cancelled and not charged as a step.
    if (m_stopRequested || stopRequested) {
        RecordGuardOutcome(call, outcome.status != DispatchStatus::Completed || !outcome.result.error.empty(),
                           outcome.result.body);
        return FinishCancelledTool(call, outcome.result, true, false);
    }
    return HandleDispatchOutcome(call, context, outcome);
}
