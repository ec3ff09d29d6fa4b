// The start-up benchmark's yardstick: the smallest wxWidgets program that
// shows a top-level window of the main window's size, and nothing else.

#include <wx/app.h>
#include <wx/frame.h>

namespace {

class ReferenceApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Reference", wxDefaultPosition, wxSize(1100, 700));
        frame->Show(true);
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP(ReferenceApp);
