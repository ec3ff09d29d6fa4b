/*
 * Ties one command executor to a chat session and passes its progress text to the window. The
 * executor shares the session's cancel and busy flags, so the session must be set in the parts. A
 * separate helper starts the activity strip for a live tool block.
 */
#include "frame/command_run_controller.h"

#include "app/events.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "session/chat_session.h"
#include "tools/core/tool_block.h"
#include "tools/exec/command_executor.h"
#include "widgets/activity_strip.h"

CommandRunController::CommandRunController(Parts parts) : m_parts(std::move(parts)) {
    ChatSession& session = *m_parts.session;
    WindowToolExecutors& flags = session.ToolExecutors();
    m_executor =
        std::make_unique<CommandExecutor>(&session, m_parts.alive, flags.commandCancel, flags.commandBusy);
    // Its results and start failures reach the session's tool results.
    session.Bind(EVT_COMMAND_PROGRESS, [this](wxCommandEvent& event) {
        // Progress may arrive while the window closes; it is dropped before it reaches the
        // window's callback.
        if (m_parts.closing && m_parts.closing()) return;
        if (m_parts.progress) m_parts.progress(WxToUtf8(event.GetString()));
    });
}

CommandRunController::~CommandRunController() {
    // The worker outlives the window; without its window it only has to stop.
    if (m_executor->Busy()) m_executor->CancelFlag()->store(true);
}

void StartActivityForLiveBlock(ActivityStrip& strip, const ToolBlock& block) {
    // A wait takes precedence over a run: with waitSeconds 30 and timeoutSeconds 120 the strip
    // shows a 30 second wait.
    if (block.waitSeconds > 0) {
        std::string title = "Waiting";
        if (!block.statusLabel.empty()) title += "  " GLYPH_MIDDLE_DOT "  " + block.statusLabel;
        strip.Start(title, block.waitSeconds, true);
        return;
    }
    strip.Start("Running " + block.title, block.timeoutSeconds, false);
}
