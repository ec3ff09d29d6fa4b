// The session's tools outside the loop: the working folder and the context
// of a call, the user's own runs with their approval wait, the answers to
// a waiting approval, and the agent trace.

#include "agent/agent_loop.h"
#include "agent/approval_request.h"
#include "agent/tool_result_controller.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/conversation_folders.h"
#include "app/path_helpers.h"
#include "app/window_registry.h"
#include "conversation/chat_history.h"
#include "models/model_service.h"
#include "session/agent_trace.h"
#include "session/chat_session.h"
#include "session/chat_session_view.h"
#include "session/chat_transcript.h"
#include "session/tool_store_paths.h"
#include "models/model_ids.h"
#include "tools/core/tool_dispatch.h"
#include "tools/core/tool_registry.h"

namespace {

// Runs the tools a user starts by command and settles approval waits, both for those runs and for
// the agent loop. RequestManualToolRun either executes a call at once or parks it, with its
// context and card, in the m_pendingManual fields while m_manualApprovalPending is set.
// ResolveApproval and CancelPendingApprovals look at that parked run first and at the loop's wait
// second; TakePendingManualRun empties the fields before the answer is acted on. BuildToolContext
// supplies the folder, limits and permissions a call works with, from the running turn or from the
// view's current inputs.
constexpr int kDefaultToolTimeoutMs = 300000;

}  // namespace

// ------------------------------------------------ working folder and context

std::string ChatSession::GetToolWorkingDirectory() {
    // A folder set for the conversation wins and is returned as it is, without being created here.
    if (!m_history->GetToolCwd().empty()) return m_history->GetToolCwd();
    // The conversation gets its path and folder, where the default lives.
    if (m_history->GetFilePath().empty()) m_history->SetFilePath(NewConversationFilePath());
    const std::string path = m_history->GetFilePath();
    // Remembered only once the folder exists, so a failed creation is retried.
    if (path != m_conversationPathPrepared &&
        GetOrCreateConversationFolder(path, m_history->EffectiveTitle()))
        m_conversationPathPrepared = path;
    const std::string directory = JoinPath(GetConversationFolder(path), "Workspace");
    // The path is returned even if the folder could not be made; the next call then tries again. A
    // changed conversation path no longer matches the remembered one and is prepared afresh.
    if (path != m_workspacePathPrepared && MakeUserDirs(directory)) m_workspacePathPrepared = path;
    return directory;
}

ToolContext ChatSession::BuildToolContext() {
    // During a turn, calls keep the inputs the turn began with; the view is asked for its current
    // settings only when no turn runs.
    if (!IsTurnIdle()) return BuildToolContext(m_turn);
    TurnInputs now = m_view.AskTurnInputs();
    now.workingFolder = GetToolWorkingDirectory();
    return BuildToolContext(now);
}

ToolContext ChatSession::BuildToolContext(const TurnInputs& turn) {
    ToolContext context;
    // Only the connection-setup tool calls back into the window; a context
    // kept past its window gets the unavailable answer.
    context.connectionSetup = [view = &m_view, alive = std::weak_ptr<bool>(m_alive)](
                                  const std::string& provider, const std::string& modelQuery) {
        const std::shared_ptr<bool> living = alive.lock();
        // Two things can show that the window is gone: the flag no longer exists, or it exists and
        // says false. The captured view address is used only after both checks.
        if (!living || !*living) return std::string("Connection setup is unavailable.");
        return view->SetupConnection(provider, modelQuery);
    };
    context.workingDir = turn.workingFolder.empty() ? GetToolWorkingDirectory() : turn.workingFolder;
    // Zero stands for no timeout of the conversation's own; the default of 300000 ms is five
    // minutes.
    context.timeoutMs = m_history->GetToolTimeoutMs() != 0 ? static_cast<int>(m_history->GetToolTimeoutMs())
                                                           : kDefaultToolTimeoutMs;
    context.contextTokens = turn.contextBudgetTokens;
    // The window the call belongs to, compared only.
    context.owner = this;
    context.ownerAlive = m_alive;
    context.history = m_history.get();
    // The project fields are filled together or not at all: an id without a root leaves all three
    // empty.
    if (!m_history->GetProjectId().empty() && !m_history->GetProjectRoot().empty()) {
        context.projectId = m_history->GetProjectId();
        context.projectName = m_history->GetProjectName();
        context.projectRoot = m_history->GetProjectRoot();
    }
    context.skillsFolder = JoinPath(GetUserRootDir(), "Skills");
    context.grantedWriteRoots = m_history->GetGrantedWriteRoots();
    FillProtectedStorePaths(context);
    context.referenceResolvers = m_services.toolReferences;
    return context;
}

void ChatSession::SaveIfConversationHasMessages() {
    if (!m_history->GetMessages().empty()) m_view.SaveConversation();
}

// ------------------------------------------------------- the user's runs

void ChatSession::RunSlashToolCommand(const std::string& toolName, const std::string& arguments) {
    ToolInvocation call;
    call.name = toolName;
    call.args = arguments;
    // A failed check does not end the command here; the verdict and its error text travel with the
    // call.
    call.valid = ValidateToolNameAndArgs(toolName, arguments, call.error);
    RequestManualToolRun(call, BuildToolContext());
}

void ChatSession::RequestManualToolRun(const ToolInvocation& call, const ToolContext& context) {
    const bool preApproved = m_history->IsToolPreApproved(call.name);
    ApprovalRequest request;
    const bool folderAccess = BuildFolderAccessRequest(call, context, request);
    // Access to a folder is asked for first, even for a pre-approved tool. Otherwise a call that
    // cannot start goes straight to execution, so the user is not asked to approve something that
    // would fail anyway, and so does a call that needs no approval.
    if (!folderAccess &&
        (!ToolStartProblem(call).empty() || !BuildApprovalRequest(call, context, request, preApproved))) {
        ExecuteManualInvocation(call, context);
        return;
    }
    // The pending fields hold one run, and a second would overwrite it. The new request is dropped
    // with a notice, not queued.
    if (m_manualApprovalPending || (m_agentLoop && m_agentLoop->IsApprovalPending())) {
        m_transcript.AppendSystemMessage("Approval is already pending. Use the buttons above to respond.");
        return;
    }
    m_pendingManualInvocation = call;
    m_pendingManualContext = context;
    // A non-empty folder is what marks the wait as a folder question; the answering methods test
    // for that.
    m_pendingManualFolder = folderAccess ? request.grantFolder : std::string();
    m_pendingManualCard = request.card;
    m_manualApprovalPending = true;
    ToolBlock card = request.card;
    card.requiresApproval = true;
    m_transcript.AppendToolBlock(card, false);
    ShowApprovalPending(true);
}

// A result that is ready is recorded and saved at once. An asynchronous run only sets the busy
// state here, and its result arrives later.
void ChatSession::ExecuteManualInvocation(const ToolInvocation& call, const ToolContext& context) {
    const DispatchOutcome outcome = InvokeRegisteredTool(call, context, m_toolDeps);
    if (outcome.status == DispatchStatus::Async) {
        BeginUserToolRun(outcome.result.toolName.empty() ? call.name : outcome.result.toolName);
        return;
    }
    m_toolResults->RecordToolResult(outcome.result);
    SaveIfConversationHasMessages();
}

void ChatSession::BeginUserToolRun(const std::string& toolName) {
    // Stop cancels it through the executors' shared flags.
    m_busy = BusyForTool(toolName);
    SetBusyState(true);
}

void ChatSession::OnGrepResult(const ToolRunResult* grep, bool cancelled) {
    m_toolResults->OnGrepResult(grep, cancelled);
}

void ChatSession::TakePendingManualRun(ToolInvocation& call, ToolContext& context, std::string& folder,
                                       const std::string& outcome) {
    // Has to come first, while the card is still there; the next line clears it.
    m_history->NoteAnsweredApproval(AnsweredCardToJson(AnsweredApprovalCard(m_pendingManualCard, outcome)));
    m_pendingManualCard = ToolBlock();
    call = std::move(m_pendingManualInvocation);
    context = std::move(m_pendingManualContext);
    folder = std::move(m_pendingManualFolder);
    // Moved-from members have no guaranteed content, so they are set back to defaults and keep
    // nothing of the old run.
    m_pendingManualInvocation = ToolInvocation();
    m_pendingManualContext = ToolContext();
    m_pendingManualFolder.clear();
    // Cleared before the caller goes on, because a granted folder leads back into
    // RequestManualToolRun, which would refuse a new card while this is set.
    m_manualApprovalPending = false;
    ShowApprovalPending(false);
}

void ChatSession::ApprovePendingManualTool(bool forThisChat) {
    if (!m_manualApprovalPending) return;
    ToolInvocation call;
    ToolContext context;
    std::string folder;
    // The outcome is chosen before the folder is moved out. A folder question counts as a folder
    // grant even when the answer was for the whole chat.
    TakePendingManualRun(call, context, folder,
                         !m_pendingManualFolder.empty() ? kFolderGranted
                         : forThisChat                  ? kApprovedForChat
                                                        : kApprovedOnce);
    if (!folder.empty()) {
        if (m_history->AddGrantedWriteRoot(folder)) {
            // The parked context was built before the grant, so a new one is made that includes
            // the folder.
            RequestManualToolRun(call, BuildToolContext());  // the tool's own card may follow
        } else {
            m_toolResults->RecordToolResult(
                MakeDeniedToolResult(call, "Folder access could not be granted. Tool was not executed."));
        }
        return;
    }
    // Reached only for a tool card: granting a folder returns above and does not trust the tools.
    if (forThisChat) m_history->TrustAllTools();
    ExecuteManualInvocation(call, context);
}

void ChatSession::DenyPendingManualTool(const std::string& text, const std::string& outcome) {
    if (!m_manualApprovalPending) return;
    m_transcript.ResolveApprovalCard(outcome);
    ToolInvocation call;
    ToolContext context;
    std::string folder;
    TakePendingManualRun(call, context, folder, outcome);
    // A refused call leaves a result in the conversation too, saying that it did not run.
    m_toolResults->RecordToolResult(MakeDeniedToolResult(call, text));
    SaveIfConversationHasMessages();
}

// ---------------------------------------------------------------- answers

void ChatSession::ResolveApproval(bool approve, bool forChat) {
    const bool loopPending = m_agentLoop && m_agentLoop->IsActive() && m_agentLoop->IsApprovalPending();
    if (!m_manualApprovalPending && !loopPending) {
        // No call stands behind this card, so it is removed and not marked with an outcome.
        m_transcript.RemoveApprovalCard();
        // A stale answer trusts nothing and runs nothing.
        if (m_busy == SessionBusy::Approval) ShowApprovalPending(false);
        m_transcript.AppendSystemMessage("No approval is pending.");
        return;
    }
    // Whichever side is waiting, a folder question limits what a yes means: approve with forChat
    // set then shows kFolderGranted, and the conversation is not trusted.
    const bool folderPending = (m_manualApprovalPending && !m_pendingManualFolder.empty()) ||
                               (loopPending && !m_agentLoop->ApprovalFolder().empty());
    // A typed reply answers the card as a click does: it shows its outcome.
    const char* outcome = !approve        ? (folderPending ? kApprovalCancelled : kApprovalDenied)
                          : folderPending ? kFolderGranted
                          : forChat       ? kApprovedForChat
                                          : kApprovedOnce;
    m_transcript.ResolveApprovalCard(outcome);
    if (approve && forChat && !folderPending && m_services.windows)
        m_services.windows->TrustConversation(m_history->GetFilePath());
    if (m_manualApprovalPending) {
        if (approve)
            ApprovePendingManualTool(forChat);
        else
            DenyPendingManualTool("Denied by user. Tool was not executed.", outcome);
        return;
    }
    // Lowered before the loop is answered: should the loop raise its next card while answering,
    // OnApprovalRequired must have the last word.
    ShowApprovalPending(false);
    if (!approve) {
        m_agentLoop->DenyPending();
        return;
    }
    // The loop's state is read again after this call, since the approved tool may have finished or
    // may still be running.
    m_agentLoop->ApprovePending(forChat);
    // The approved call may now run on a worker: the window shows it busy.
    if (m_agentLoop->IsActive() && m_agentLoop->IsToolRunning()) {
        m_busy = SessionBusy::Background;
        SetBusyState(true);
    }
}

// Returns true if a wait was ended. Without one it still marks a card left on show as cancelled
// and clears the approval state, then returns false.
bool ChatSession::CancelPendingApprovals() {
    if (m_manualApprovalPending) {
        DenyPendingManualTool("Cancelled by user before approval. Tool was not executed.",
                              kApprovalCancelled);
        return true;
    }
    m_transcript.ResolveApprovalCard(kApprovalCancelled);
    if (m_agentLoop && m_agentLoop->IsActive() && m_agentLoop->IsApprovalPending()) {
        m_agentLoop->CancelPendingApproval();
        return true;
    }
    ShowApprovalPending(false);
    return false;
}

// ------------------------------------------------------------------ trace

std::string ChatSession::OpenAgentTrace() {
    const std::string path = NewAgentTracePath(GetLogsDir());
    // Only chooses and remembers the path; the trace object itself is not created here.
    m_lastAgentTracePath = path;
    return path;
}

void ChatSession::TraceAgentEvent(const AgentEvent& event) {
    // Without a trace object the event is simply not recorded, and its handling goes on as usual.
    if (m_agentTrace) m_agentTrace->Write(event);
}
