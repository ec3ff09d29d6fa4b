// The composer's paste hooks under a real Ctrl+V: a hook can swallow the
// paste or let the text through, and the bypass flag, a disabled or a
// read-only composer never reach the hooks.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include "app/theme_data.h"
#include "tests/support/gui_test.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/input_area.h"

namespace {

// Puts a real composer into a visible window, as keyboard focus and simulated keys need one, and
// fills the clipboard with "pasted" before each test. The hooks start out unset, so each test sets
// just those it needs.
class ChatInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_frame = new wxFrame(nullptr, wxID_ANY, "composer", wxPoint(50, 50), wxSize(600, 300));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        m_frame->SetSizer(sizer);
        m_widgets = BuildInputArea(m_frame, sizer, ThemeByName("dark"));
        m_input = m_widgets.input;
        m_frame->Layout();
        m_frame->Show();
        m_frame->Raise();
        cvtest::WaitUntil([this] { return m_input->IsShownOnScreen(); });
        PutOnClipboard("pasted");
    }
    void TearDown() override {
        // Destroy() may put off the deletion of a top-level window, so the settling lets it finish
        // before the next test opens its own.
        m_frame->Destroy();
        cvtest::Settle();
    }

    static void PutOnClipboard(const wxString& text) {
        // A failed ASSERT leaves only this helper; the calling test goes on with the failure
        // recorded.
        ASSERT_TRUE(wxTheClipboard->Open());
        // The clipboard takes ownership of the data object, so it is not deleted here.
        wxTheClipboard->SetData(new wxTextDataObject(text));
        wxTheClipboard->Close();
    }

    // A real Ctrl+V typed into the composer, then waits until `handled`
    // (by default: until the text is in).
    void PressCtrlV(const std::function<bool()>& handled = {}) {
        wxUIActionSimulator sim;
        sim.MouseMove(m_input->GetScreenRect().GetPosition() + wxPoint(20, 10));
        cvtest::Settle();
        m_input->SetFocus();
        // The key goes to whatever window has the focus, so it must not be sent before the
        // composer has it.
        cvtest::WaitUntil([this] { return wxWindow::FindFocus() == m_input; });
        sim.Char('v', wxMOD_CONTROL);
        // When a hook swallows the paste no text ever arrives, and the default wait would run to
        // its time limit. Such tests pass a condition of their own.
        if (handled)
            cvtest::WaitUntil(handled);
        else
            cvtest::WaitUntil([this] { return !m_input->GetValue().empty(); });
        cvtest::Settle();
    }

    wxFrame* m_frame = nullptr;
    InputAreaWidgets m_widgets;
    ChatInputCtrl* m_input = nullptr;
};

}  // namespace

TEST_F(ChatInputTest, WithoutHooksCtrlVPastesTheText) {
    PressCtrlV();
    EXPECT_EQ(m_input->GetValue(), "pasted");
}

TEST_F(ChatInputTest, HooksDecideInOrder) {
    struct Case {
        bool image;
        bool text;
        bool expectPasted;
        int expectTextAsked;
    };
    const Case cases[] = {
        {true, true, false, 0},   // the image hook takes it; the text hook is not asked
        {false, true, false, 1},  // the text hook takes it
        {false, false, true, 1},  // neither: the text is pasted normally
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "image " << c.image << " text " << c.text);
        // Text left from the previous case would satisfy the wait for a non-empty value before the
        // new paste was handled.
        m_input->Clear();
        int imageAsked = 0, textAsked = 0;
        m_input->m_onPasteImage = [&] {
            ++imageAsked;
            return c.image;
        };
        m_input->m_onPasteText = [&] {
            ++textAsked;
            return c.text;
        };
        // The image hook is asked first, whatever the case.
        PressCtrlV([&] { return c.expectPasted ? !m_input->GetValue().empty() : imageAsked > 0; });
        // The wait ends as soon as the image hook is asked, which is before the text hook runs or
        // any text goes in. Settling lets the rest of the paste happen, so that the counts and the
        // empty value are final.
        if (!c.expectPasted) cvtest::Settle();
        EXPECT_EQ(imageAsked, 1);
        EXPECT_EQ(textAsked, c.expectTextAsked);
        EXPECT_EQ(m_input->GetValue(), c.expectPasted ? "pasted" : "");
    }
}

TEST_F(ChatInputTest, BypassDisabledAndReadOnlyNeverReachTheHooks) {
    int asked = 0;
    // Both hooks would take the paste and share one counter, so any call at all shows up as a
    // count above 0 or as missing text.
    m_input->m_onPasteImage = [&] {
        ++asked;
        return true;
    };
    m_input->m_onPasteText = [&] {
        ++asked;
        return true;
    };

    // The direct-paste key's way: bypass around a plain paste.
    const bool previous = m_input->m_bypassPasteHooks;
    m_input->m_bypassPasteHooks = true;
    m_input->Paste();
    // The old value is put back at once: the flag stays set until someone resets it, and later
    // pastes would pass the hooks by.
    m_input->m_bypassPasteHooks = previous;
    cvtest::WaitUntil([this] { return !m_input->GetValue().empty(); });
    EXPECT_EQ(m_input->GetValue(), "pasted");
    EXPECT_EQ(asked, 0);

    m_input->Clear();
    m_input->m_bypassPasteHooks = true;
    // The same flag has to hold for a real key press too, not only for a direct call to Paste().
    PressCtrlV();
    EXPECT_EQ(m_input->GetValue(), "pasted");
    EXPECT_EQ(asked, 0);
    m_input->m_bypassPasteHooks = false;

    m_input->Clear();
    m_input->SetEditable(false);
    // False means that no hook took the paste. The count checked below shows that they were not
    // even asked, as either hook would have answered true.
    EXPECT_FALSE(m_input->RunPasteHooks());
    m_input->SetEditable(true);
    m_input->Enable(false);
    EXPECT_FALSE(m_input->RunPasteHooks());
    m_input->Enable(true);
    EXPECT_EQ(asked, 0);

    // Enabled and editable again: the hooks take the paste.
    EXPECT_TRUE(m_input->RunPasteHooks());
    // One and not two: the image hook takes the paste, so the text hook is not asked.
    EXPECT_EQ(asked, 1);
}

TEST_F(ChatInputTest, ProgrammaticPasteAlsoGoesThroughTheHooks) {
    int asked = 0;
    // Only the text hook is set, so a missing image hook has to be passed over and not end the
    // chain.
    m_input->m_onPasteText = [&] {
        ++asked;
        return true;
    };
    m_input->Paste();
    cvtest::WaitUntil([&] { return asked > 0; });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(m_input->GetValue(), "");
}

TEST_F(ChatInputTest, InputAreaHasTheDesignedControls) {
    EXPECT_EQ(m_widgets.sendButton->GetLabel(), "Send");
    EXPECT_EQ(m_widgets.stopButton->GetLabel(), "Stop");
    // Stop and the resize grip exist from the start but are hidden; a fresh composer shows only
    // Send and Attach as buttons.
    EXPECT_FALSE(m_widgets.stopButton->IsShown());
    EXPECT_FALSE(m_widgets.resizeGrip->IsShown());
    EXPECT_EQ(m_widgets.resizeGrip->GetToolTipText(), "Drag to resize input area (double-click to reset)");
    EXPECT_EQ(m_widgets.attachButton->GetToolTipText(), "Attach files");
    EXPECT_EQ(m_widgets.attachButton->GetLabel(), wxString::FromUTF8("\xF0\x9F\x93\x8E"));
    EXPECT_EQ(m_widgets.sendButton->GetSize(), wxSize(76, 36));
    EXPECT_EQ(m_widgets.attachButton->GetSize(), wxSize(58, 46));
    EXPECT_EQ(m_widgets.sendButton->GetFont().GetPointSize(), 11);
    EXPECT_EQ(m_widgets.sendButton->GetFont().GetNumericWeight(), 500);
    EXPECT_EQ(m_widgets.attachButton->GetFont().GetPointSize(), 21);
    EXPECT_TRUE(m_input->IsMultiLine());
    EXPECT_TRUE(m_input->HasFlag(wxTE_PROCESS_ENTER));
    // The same theme as in SetUp, so the colours are checked against the theme data and not
    // against fixed values.
    const ThemeData theme = ThemeByName("dark");
    EXPECT_EQ(m_widgets.panel->GetBackgroundColour(), theme.inputAreaBackground);
    EXPECT_EQ(m_widgets.sendButton->GetBackgroundColour(), theme.accent);
    EXPECT_EQ(m_widgets.stopButton->GetBackgroundColour(), theme.danger);
    EXPECT_EQ(m_input->GetBackgroundColour(), theme.inputBackground);
    EXPECT_EQ(m_widgets.rowSizer->GetItemCount(), 4u);
}

// GTK's own hint for multi-line controls is text in the buffer; ours must
// never be glued to inserted text nor read back as the value.
TEST_F(ChatInputTest, HintNeverMixesWithTheText) {
    // The hint shows only while the composer is empty and unfocused, so something else in the
    // window has to take the focus. The button belongs to the frame and goes with it.
    auto* other = new wxButton(m_frame, wxID_ANY, "elsewhere");
    m_frame->GetSizer()->Add(other);
    m_frame->Layout();
    other->SetFocus();
    cvtest::WaitUntil([&] { return wxWindow::FindFocus() == other; });
    ASSERT_NE(wxWindow::FindFocus(), m_input);

    EXPECT_TRUE(m_input->IsShowingHint());
    EXPECT_EQ(m_input->GetHint(), "Message...");
    // The hint is on show at this point, and still the value must read as empty; otherwise the
    // placeholder could be taken for a message.
    EXPECT_EQ(m_input->GetValue(), "");
    EXPECT_TRUE(m_input->IsEmpty());

    m_input->AppendText("abc");
    EXPECT_EQ(m_input->GetValue(), "abc");
    EXPECT_FALSE(m_input->IsShowingHint());
    // The hint may be drawn in another colour, so real text must return to the theme's text
    // colour.
    EXPECT_EQ(m_input->GetForegroundColour(), ThemeByName("dark").text);

    m_input->SetValue("");
    EXPECT_TRUE(m_input->IsShowingHint()) << "empty and unfocused: the hint returns";
    m_input->Paste();  // unfocused paste with no hooks
    cvtest::WaitUntil([this] { return !m_input->GetValue().empty(); });
    EXPECT_EQ(m_input->GetValue(), "pasted");

    // ChangeValue sends no text event, unlike SetValue above, so the hint must return without
    // relying on that event.
    m_input->ChangeValue("");
    ASSERT_TRUE(m_input->IsShowingHint());
    m_input->SetFocus();
    cvtest::WaitUntil([this] { return !m_input->IsShowingHint(); });
    EXPECT_FALSE(m_input->IsShowingHint());
    // GetValue() reads as empty even while the hint is on show, so the last position is what tells
    // whether the buffer itself is empty.
    EXPECT_EQ(m_input->GetLastPosition(), 0) << "the hint leaves the buffer on focus";
    PressCtrlV();
    EXPECT_EQ(m_input->GetValue(), "pasted");
}
