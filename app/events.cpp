/*
 * Defines the program's wxWidgets event types and carries events from worker threads to windows. A
 * worker can build an event with MakeCommandEvent and pass it to PostToAliveHandler, which queues
 * or frees it. The receiver must call ClearAliveFlag before it is destroyed; both functions take
 * the same mutex, so nothing is queued once the flag is cleared.
 */
#include "app/events.h"

#include <mutex>

#include "app/path_helpers.h"

// Definition order matters only for readability; the values are process-local.
wxDEFINE_EVENT(EVT_MODEL_SERVICE_STATE, wxCommandEvent);
wxDEFINE_EVENT(EVT_CHAT_DELTA, wxCommandEvent);
wxDEFINE_EVENT(EVT_CHAT_COMPLETE, wxCommandEvent);
wxDEFINE_EVENT(EVT_CHAT_ERROR, wxCommandEvent);
wxDEFINE_EVENT(EVT_TOOL_WORKER_RESULT, wxCommandEvent);
wxDEFINE_EVENT(EVT_TOOL_PROTOCOL_DETECTED, wxThreadEvent);
wxDEFINE_EVENT(EVT_LOCAL_SERVER_READY, wxCommandEvent);
wxDEFINE_EVENT(EVT_LOCAL_SERVER_ERROR, wxCommandEvent);
wxDEFINE_EVENT(EVT_FETCH_MODELS_DONE, wxThreadEvent);
wxDEFINE_EVENT(EVT_CONNECTION_TEST_DONE, wxThreadEvent);
wxDEFINE_EVENT(EVT_UPDATE_CHECK_DONE, wxThreadEvent);
wxDEFINE_EVENT(EVT_UPDATE_DOWNLOAD_PROGRESS, wxThreadEvent);
wxDEFINE_EVENT(EVT_UPDATE_DOWNLOAD_DONE, wxThreadEvent);
wxDEFINE_EVENT(EVT_MODEL_URL_PROBED, wxThreadEvent);
wxDEFINE_EVENT(EVT_MODEL_DOWNLOAD_PROGRESS, wxCommandEvent);
wxDEFINE_EVENT(EVT_MODEL_DOWNLOAD_DONE, wxCommandEvent);
wxDEFINE_EVENT(EVT_MODEL_DOWNLOAD_FAILED, wxCommandEvent);
wxDEFINE_EVENT(EVT_AUTOSAVE_DONE, wxCommandEvent);
wxDEFINE_EVENT(EVT_WAIT_RESULT, wxCommandEvent);
wxDEFINE_EVENT(EVT_COMMAND_RESULT, wxCommandEvent);
wxDEFINE_EVENT(EVT_COMMAND_ERROR, wxCommandEvent);
wxDEFINE_EVENT(EVT_COMMAND_PROGRESS, wxCommandEvent);
wxDEFINE_EVENT(EVT_PYTHON_RESULT, wxCommandEvent);
wxDEFINE_EVENT(EVT_PYTHON_ERROR, wxCommandEvent);
wxDEFINE_EVENT(EVT_PYTHON_SESSION_RESULT, wxCommandEvent);
wxDEFINE_EVENT(EVT_WEB_FETCH_RESULT, wxCommandEvent);
wxDEFINE_EVENT(EVT_WEB_FETCH_ERROR, wxCommandEvent);

namespace {

// One lock for every post of the process: the flag test and the queueing are
// atomic with respect to ClearAliveFlag.
std::mutex& PostingMutex() {
    static std::mutex mutex;
    return mutex;
}

void DropEvent(wxEvent* event) {
    if (auto* command = dynamic_cast<wxCommandEvent*>(event)) {
        delete command->GetClientObject();
        // Without this, the destructor of a DataCommandEvent would delete the object a second
        // time.
        command->SetClientObject(nullptr);
    }
    delete event;
}

}  // namespace

bool PostToAliveHandler(wxEvtHandler* receiver, const std::weak_ptr<bool>& alive, wxEvent* event) {
    if (!event) return false;
    if (!receiver) {
        DropEvent(event);
        return false;
    }
    std::lock_guard<std::mutex> lock(PostingMutex());
    // Null once the flag itself is gone, which counts as a dead receiver.
    std::shared_ptr<bool> flag = alive.lock();
    if (flag && *flag) {
        receiver->QueueEvent(event);
        return true;
    }
    DropEvent(event);
    return false;
}

void ClearAliveFlag(const std::shared_ptr<bool>& alive) {
    // Waits for a post in progress, so after the return no thread is still queueing to this
    // receiver through PostToAliveHandler.
    std::lock_guard<std::mutex> lock(PostingMutex());
    if (alive) *alive = false;
}

DataCommandEvent::~DataCommandEvent() {
    delete GetClientObject();
}

wxEvent* DataCommandEvent::Clone() const {
    auto* copy = new DataCommandEvent(*this);
    // The copy constructor copied the pointer, so the original must let go of it, or both
    // destructors would delete the same object.
    const_cast<DataCommandEvent*>(this)->SetClientObject(nullptr);
    return copy;
}

wxCommandEvent* MakeCommandEvent(wxEventType type, long extraLong, const std::string& text) {
    // A client object attached to this event later belongs to it, so the caller must not delete
    // that object.
    auto* event = new DataCommandEvent(type, 0);
    event->SetExtraLong(extraLong);
    if (!text.empty()) event->SetString(Utf8ToWx(text));
    return event;
}
