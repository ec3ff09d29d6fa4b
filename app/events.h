#pragma once

// Custom event types and the one way a worker reaches a window: post through
// PostToAliveHandler, which drops the event once the receiver cleared its
// alive flag.

#include <memory>

#include <wx/event.h>

wxDECLARE_EVENT(EVT_MODEL_SERVICE_STATE, wxCommandEvent);
wxDECLARE_EVENT(EVT_CHAT_DELTA, wxCommandEvent);
wxDECLARE_EVENT(EVT_CHAT_COMPLETE, wxCommandEvent);
wxDECLARE_EVENT(EVT_CHAT_ERROR, wxCommandEvent);
wxDECLARE_EVENT(EVT_TOOL_WORKER_RESULT, wxCommandEvent);
wxDECLARE_EVENT(EVT_TOOL_PROTOCOL_DETECTED, wxThreadEvent);
wxDECLARE_EVENT(EVT_LOCAL_SERVER_READY, wxCommandEvent);
wxDECLARE_EVENT(EVT_LOCAL_SERVER_ERROR, wxCommandEvent);
// Connection wizard workers: the result record in the payload, the
// generation the wizard gave the worker in the extra-long value.
wxDECLARE_EVENT(EVT_FETCH_MODELS_DONE, wxThreadEvent);
wxDECLARE_EVENT(EVT_CONNECTION_TEST_DONE, wxThreadEvent);
// The about box's update check: id -1, the UpdateChecker::UpdateInfo
// (settings/update_checker.h) by value in the payload.
wxDECLARE_EVENT(EVT_UPDATE_CHECK_DONE, wxThreadEvent);
// The about box's installer download, id -1. Progress: a
// std::pair<uint64_t, uint64_t> of bytes done and total (0: no size
// announced) in the payload; done: the UpdateInstaller::DownloadResult
// (settings/update_installer.h) by value.
wxDECLARE_EVENT(EVT_UPDATE_DOWNLOAD_PROGRESS, wxThreadEvent);
wxDECLARE_EVENT(EVT_UPDATE_DOWNLOAD_DONE, wxThreadEvent);
// Model downloads: Int = the download's request id. Progress: ExtraLong =
// percent, String = "<received>|<total>"; done: String = the destination;
// failed: String = the failure text. The probe's payload is a ModelUrlProbe.
wxDECLARE_EVENT(EVT_MODEL_URL_PROBED, wxThreadEvent);
wxDECLARE_EVENT(EVT_MODEL_DOWNLOAD_PROGRESS, wxCommandEvent);
wxDECLARE_EVENT(EVT_MODEL_DOWNLOAD_DONE, wxCommandEvent);
wxDECLARE_EVENT(EVT_MODEL_DOWNLOAD_FAILED, wxCommandEvent);
// A background conversation write: id 0, a ConversationSaveResultData
// (library/autosave_worker.h) as client object.
wxDECLARE_EVENT(EVT_AUTOSAVE_DONE, wxCommandEvent);
// A finished or cancelled wait: id 0, a WaitResultClientData
// (tools/core/wait_executor.h) as client object.
wxDECLARE_EVENT(EVT_WAIT_RESULT, wxCommandEvent);
// The PowerShell command worker, id 0 each. Result: a CmdResultClientData
// (tools/core/cmd_result.h) as client object. Error: String = the sentence
// when the worker thread could not start. Progress: String = the latest
// complete output line (UTF-8, at most 512 bytes), at most twice a second.
wxDECLARE_EVENT(EVT_COMMAND_RESULT, wxCommandEvent);
wxDECLARE_EVENT(EVT_COMMAND_ERROR, wxCommandEvent);
wxDECLARE_EVENT(EVT_COMMAND_PROGRESS, wxCommandEvent);
// The Python job worker, id 0 each. Result: a PythonRunResultClientData
// (tools/core/python_run_result.h) as client object, once per accepted
// job. Error: String = the sentence when the worker thread could not start.
wxDECLARE_EVENT(EVT_PYTHON_RESULT, wxCommandEvent);
wxDECLARE_EVENT(EVT_PYTHON_ERROR, wxCommandEvent);
// The persistent Python session, id 0: a PySessionResultClientData
// (tools/core/py_session_result.h) as client object.
wxDECLARE_EVENT(EVT_PYTHON_SESSION_RESULT, wxCommandEvent);
// The web fetch worker, id 0. Result: a WebFetchResultClientData
// (tools/core/web_fetch_result.h), failures and cancellations included.
// Error: String = a start-failure sentence (bound; no worker posts it).
wxDECLARE_EVENT(EVT_WEB_FETCH_RESULT, wxCommandEvent);
wxDECLARE_EVENT(EVT_WEB_FETCH_ERROR, wxCommandEvent);

// Queues `event` (heap-allocated, ownership passes) to `receiver` while its
// alive flag is set; otherwise frees it, client object included. Any thread.
bool PostToAliveHandler(wxEvtHandler* receiver, const std::weak_ptr<bool>& alive, wxEvent* event);

// Under the posting mutex: from now on nothing more reaches the receiver.
void ClearAliveFlag(const std::shared_ptr<bool>& alive);

// A command event that owns its client object: one deleted unhandled (a
// window closing with it queued) frees the result it carries. A handler
// takes the object with TakeClientData.
class DataCommandEvent : public wxCommandEvent {
public:
    DataCommandEvent(wxEventType type, int id) : wxCommandEvent(type, id) {}
    DataCommandEvent(const DataCommandEvent&) = default;
    DataCommandEvent& operator=(const DataCommandEvent&) = delete;
    ~DataCommandEvent() override;
    // The copy takes the object: wx clones only to queue, and drops the
    // original.
    wxEvent* Clone() const override;
};

// The event's client object, taken out of it: null (and the object freed)
// when it is none of `Data`.
template <typename Data>
std::unique_ptr<Data> TakeClientData(wxCommandEvent& event) {
    std::unique_ptr<wxClientData> data(event.GetClientObject());
    event.SetClientObject(nullptr);
    if (!dynamic_cast<Data*>(data.get())) return nullptr;
    return std::unique_ptr<Data>(static_cast<Data*>(data.release()));
}

// Convenience for workers: a DataCommandEvent of `type` with id 0, the text
// converted from UTF-8. Every event that carries a client object is made here.
wxCommandEvent* MakeCommandEvent(wxEventType type, long extraLong, const std::string& text);
