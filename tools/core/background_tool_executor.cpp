#include "tools/core/background_tool_executor.h"

#include "app/events.h"

BackgroundToolExecutor::BackgroundToolExecutor(wxEvtHandler* handler, std::weak_ptr<bool> alive,
                                               std::shared_ptr<std::atomic<bool>> cancel,
                                               std::shared_ptr<std::atomic<bool>> busy)
    : m_handler(handler), m_alive(std::move(alive)), m_cancel(std::move(cancel)), m_busy(std::move(busy)) {}

BackgroundToolExecutor::~BackgroundToolExecutor() {
    m_cancel->exchange(true);
    if (m_thread.joinable()) m_thread.join();
}

bool BackgroundToolExecutor::Start(const ToolInvocation& call, const ToolContext& context) {
    const ToolSpec* spec = ToolRegistry::Instance().Find(call.name);
    if (!spec || !spec->policy.background_worker || spec->policy.async) return false;
    bool expected = false;
    if (!m_busy->compare_exchange_strong(expected, true)) return false;
    if (m_thread.joinable()) m_thread.join();  // the previous run has finished: busy was clear
    m_cancel->store(false);
    ToolContext copy = context;
    copy.history = nullptr;  // GUI thread only
    copy.connectionSetup = nullptr;
    m_thread = std::thread([this, call, copy] {
        auto* result = new ToolWorkerResult();
        result->call = call;
        result->outcome = InvokeRegisteredTool(call, copy, DispatchDeps());
        wxCommandEvent* event = MakeCommandEvent(EVT_TOOL_WORKER_RESULT, 0, call.name);
        event->SetClientObject(result);
        m_busy->store(false);
        PostToAliveHandler(m_handler, m_alive, event);
    });
    return true;
}
