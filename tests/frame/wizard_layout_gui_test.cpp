// The connection wizard on the screen it runs on, every page on both paths:
// adding (Connect a provider with Advanced open, then the Models page with
// its model-id editor and its list) and editing (the Models page, then
// "Connection..." with Advanced open). Each is held to the rules of
// dialog_audit.h and to one more: every control can be seen, inside the
// dialog, which lies on the screen, or inside a page whose scrollbar
// reaches it, and no page runs under the status line. ctest runs this on
// the suite's display and on displays of 1280x900 and 1366x768 of its own.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/collpane.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/scrolwin.h>
#include <wx/simplebook.h>

#include "app/theme_data.h"
#include "connections/endpoint_edit_dialog.h"
#include "tests/frame/dialog_audit.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"

using cvtest::FrameWindowTest;

namespace {

std::string RectText(const wxRect& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
           std::to_string(r.y);
}

wxScrolledWindow* PageHolding(wxWindow* window) {
    for (wxWindow* up = window->GetParent(); up && !up->IsTopLevel(); up = up->GetParent())
        if (auto* page = dynamic_cast<wxScrolledWindow*>(up)) return page;
    return nullptr;
}

void CollectShown(wxWindow* parent, std::vector<wxWindow*>& out) {
    for (wxWindow* child : parent->GetChildren()) {
        if (child->IsTopLevel() || !child->IsShownOnScreen()) continue;
        out.push_back(child);
        CollectShown(child, out);
    }
}

// Where a user can see each control: the dialog on the screen, a control
// outside the pages inside the dialog, one inside a page within the part of
// the page that its scrollbars reach, and each page above the status line.
void CheckReach(wxDialog& dialog, std::vector<std::string>& findings, const std::string& label) {
    const int display = wxDisplay::GetFromWindow(&dialog);
    ASSERT_NE(display, wxNOT_FOUND);
    const wxRect screen = wxDisplay(static_cast<unsigned>(display)).GetClientArea();
    if (!screen.Contains(dialog.GetScreenRect()))
        findings.push_back(label + ": the dialog " + RectText(dialog.GetScreenRect()) +
                           " leaves the screen " + RectText(screen));
    const wxRect client(dialog.ClientToScreen(wxPoint(0, 0)), dialog.GetClientSize());
    wxWindow* status = dialog.FindWindow("status");
    ASSERT_NE(status, nullptr);
    std::vector<wxWindow*> shown;
    CollectShown(&dialog, shown);
    for (wxWindow* window : shown) {
        const std::string name = dialog_audit::Describe(window);
        if (auto* page = dynamic_cast<wxScrolledWindow*>(window)) {
            if (page->GetScreenRect().Intersects(status->GetScreenRect()))
                findings.push_back(label + ": " + name + " runs under the status line");
            if (page->GetVirtualSize().y > page->GetClientSize().y && !page->HasScrollbar(wxVERTICAL))
                findings.push_back(label + ": " + name +
                                   " holds more than it shows and no scrollbar says so");
        }
        wxScrolledWindow* page = PageHolding(window);
        if (!page) {
            if (!client.Contains(window->GetScreenRect()))
                findings.push_back(label + ": " + name + " " + RectText(window->GetScreenRect()) +
                                   " lies outside the dialog " + RectText(client));
            continue;
        }
        int unitX = 0, unitY = 0, startX = 0, startY = 0;
        page->GetScrollPixelsPerUnit(&unitX, &unitY);
        page->GetViewStart(&startX, &startY);
        wxRect at = window->GetScreenRect();
        at.Offset(-page->ClientToScreen(wxPoint(0, 0)));
        at.Offset(startX * unitX, startY * unitY);
        const wxSize seen = page->GetClientSize();
        const wxSize whole = page->GetVirtualSize();
        // A direction without a scroll rate shows only what fits.
        const wxSize reach(unitX > 0 ? std::max(whole.x, seen.x) : seen.x,
                           unitY > 0 ? std::max(whole.y, seen.y) : seen.y);
        if (!wxRect(reach).Contains(at))
            findings.push_back(label + ": " + name + " at " + RectText(at) +
                               " lies where the page's scrolling (" + std::to_string(reach.x) + "x" +
                               std::to_string(reach.y) + ") does not reach");
    }
}

class WizardLayoutTest : public dialog_audit::DialogOverWindowTest {
protected:
    void SetUp() override {
        DialogOverWindowTest::SetUp();
        OpenParent(wxSize(900, 600));
        m_endpoints->Upsert(Lab());
        const wxRect screen = wxDisplay(0u).GetGeometry();
        m_screen = std::to_string(screen.width) + "x" + std::to_string(screen.height);
    }

    // A local server written the way most guides write it: with /v1.
    static EndpointStore::Endpoint Lab() {
        EndpointStore::Endpoint endpoint;
        endpoint.id = "lab";
        endpoint.displayName = "Lab server";
        endpoint.baseUrl = "http://127.0.0.1:9/v1";
        endpoint.chatPath = "/v1/chat/completions";
        endpoint.authScheme = EndpointStore::AuthScheme::None;
        EndpointStore::ModelEntry model;
        model.id = "lab-model-7b";
        model.displayName = "Lab model 7B";
        endpoint.models.push_back(model);
        return endpoint;
    }

    void CheckPage(const std::string& page, wxDialog* dialog, const std::function<void(wxDialog&)>& prepare) {
        const std::string label = m_screen + " / " + page;
        SCOPED_TRACE(label);
        dialog_audit::CheckShown(label, dialog, prepare,
                                 [&label](wxDialog& shown, std::vector<std::string>& findings) {
                                     CheckReach(shown, findings, label);
                                 });
    }
    static void Click(wxDialog& dialog, const char* name) {
        auto* button = dynamic_cast<wxButton*>(dialog.FindWindow(name));
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->IsShownOnScreen()) << name;
        cvtest::ClickButton(button);
        cvtest::Settle();
    }
    static void OpenAdvanced(wxDialog& dialog) {
        auto* advanced = dynamic_cast<wxCollapsiblePane*>(dialog.FindWindow("advanced"));
        ASSERT_NE(advanced, nullptr);
        if (!advanced->IsExpanded()) {
            advanced->Expand();
            wxCollapsiblePaneEvent changed(advanced, advanced->GetId(), false);
            advanced->GetEventHandler()->ProcessEvent(changed);
        }
        cvtest::Settle();
    }
    static int Page(wxDialog& dialog) {
        wxSimplebook* book = nullptr;
        for (wxWindow* child : dialog.GetChildren())
            if (auto* found = dynamic_cast<wxSimplebook*>(child)) book = found;
        return book ? book->GetSelection() : -1;
    }

    std::string m_screen;
};

}  // namespace

TEST_F(WizardLayoutTest, EveryPageOnBothPathsCanBeSeenWholeOnThisScreen) {
    const ThemeData theme = ThemeByName("nord");
    {
        std::unique_ptr<wxDialog, void (*)(wxDialog*)> adding(
            new EndpointEditDialog(m_parent, "Add AI provider", Lab(), m_secrets.get(), theme, true,
                                   m_endpoints.get(), wxString(), m_ui),
            [](wxDialog* d) { d->Destroy(); });
        CheckPage("add, connect with Advanced open", adding.get(), [](wxDialog& dialog) {
            OpenAdvanced(dialog);
            EXPECT_TRUE(dialog.FindWindow("drop_version")->IsShownOnScreen());
        });
        CheckPage("add, model ids", adding.get(), [](wxDialog& dialog) {
            Click(dialog, "manual_entry");
            EXPECT_EQ(Page(dialog), 1);
        });
        CheckPage("add, models", adding.get(), [](wxDialog& dialog) { Click(dialog, "editor_toggle"); });
    }
    {
        std::unique_ptr<wxDialog, void (*)(wxDialog*)> editing(
            new EndpointEditDialog(m_parent, "Edit AI provider", Lab(), m_secrets.get(), theme, false,
                                   m_endpoints.get(), wxString(), m_ui),
            [](wxDialog* d) { d->Destroy(); });
        CheckPage("edit, models", editing.get(), [](wxDialog& dialog) { EXPECT_EQ(Page(dialog), 1); });
        CheckPage("edit, model ids", editing.get(), [](wxDialog& dialog) { Click(dialog, "editor_toggle"); });
        CheckPage("edit, connection with Advanced open", editing.get(), [](wxDialog& dialog) {
            Click(dialog, "editor_toggle");
            Click(dialog, "connection_button");
            EXPECT_EQ(Page(dialog), 0);
            OpenAdvanced(dialog);
        });
    }
}
