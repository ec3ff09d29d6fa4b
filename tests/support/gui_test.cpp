#include "tests/support/gui_test.h"

#include <thread>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>

namespace cvtest {

bool PumpEvents(int ms, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    wxEventLoopBase* active = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoop> own;
    if (!active) {
        own = std::make_unique<wxEventLoop>();
        wxEventLoopBase::SetActive(own.get());
        active = own.get();
    }
    bool ok = false;
    for (;;) {
        while (active->Pending()) active->Dispatch();
        wxTheApp->ProcessPendingEvents();
        active->ProcessIdle();
        if (done && done()) {
            ok = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (own) wxEventLoopBase::SetActive(nullptr);
    return ok || !done;
}

void ClickButton(wxButton* button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

}  // namespace cvtest
