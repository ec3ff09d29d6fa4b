// The settings dialog's Connections row: the providers summary and the
// Manage button, whose connections list may close the settings as OK does.

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/stattext.h>

#include "app/path_helpers.h"
#include "settings/settings_dialog.h"
#include "tests/support/gui_test.h"
#include "tests/support/temp_home.h"

namespace {

// Runs settings dialogs whose connections callbacks are lambdas working on this fixture. The count
// callback returns m_count, and the callback behind the Manage button records its parent window in
// m_openedOver and raises m_count. The summary does not watch the count: a test changes m_count
// and then calls UpdateProvidersSummary, or clicks Manage and lets the dialog refresh it. Clicks
// that may end the dialog are queued with CallAfter, so they run inside its modal loop.
class SettingsConnectionsTest : public ::testing::Test {
protected:
    cvtest::TempHome m_home;
    size_t m_count = 0;
    std::vector<wxWindow*> m_openedOver;
};

void ClickManage(wxDialog& dialog) {
    cvtest::ClickButton(dynamic_cast<wxButton*>(dialog.FindWindow(SettingsDialog::kManageConnectionsId)));
}

}  // namespace

TEST_F(SettingsConnectionsTest, SummaryCountsTheStoredProviders) {
    SettingsDialog dialog(nullptr, "", "", "nord", 8192, 15, false, true, true, true, ThemeByName("nord"),
                          nullptr, nullptr);
    EXPECT_EQ(dialog.ProvidersSummary()->GetLabel(), "No AI providers configured");
    // The first callback, which opens the list, stays empty because nothing here clicks Manage.
    // The second reads m_count at each call, so one dialog can go through all the cases.
    dialog.SetConnections({{}, [this] { return m_count; }});
    // Zero, one and three cover the text without a number, the singular and the plural.
    for (const auto& [count, text] :
         std::vector<std::pair<size_t, std::string>>{{0, "No AI providers configured"},
                                                     {1, "1 AI provider configured"},
                                                     {3, "3 AI providers configured"}}) {
        m_count = count;
        dialog.UpdateProvidersSummary();
        EXPECT_EQ(WxToUtf8(dialog.ProvidersSummary()->GetLabel()), text);
    }
}

TEST_F(SettingsConnectionsTest, ManageRefreshesTheSummaryOrEndsWithTheChosenModel) {
    SettingsDialog dialog(nullptr, "", "", "nord", 8192, 15, false, true, true, true, ThemeByName("nord"),
                          nullptr, nullptr);
    std::string handBack;
    // `handBack` is captured by reference, so the test steers each click through it: empty means
    // the list was just closed, and a model id is handed over together with kOkId.
    dialog.SetConnections({[this, &handBack](wxWindow* parent, std::string* selection) {
                               m_openedOver.push_back(parent);
                               ++m_count;  // a provider added meanwhile
                               *selection = handBack;
                               return handBack.empty() ? static_cast<int>(wxID_CLOSE) : SettingsDialog::kOkId;
                           },
                           [this] { return m_count; }});
    bool stayedOpen = false;
    // Queued before ShowModal and run once its event loop is turning; without that loop there
    // would be no modal state to check or to end.
    dialog.CallAfter([&] {
        // Closed without a model: the settings stay open, the summary follows.
        ClickManage(dialog);
        stayedOpen = dialog.IsModal();
        EXPECT_EQ(WxToUtf8(dialog.ProvidersSummary()->GetLabel()), "1 AI provider configured");
        // A model chosen in the wizard ends the settings with OK.
        handBack = "remote:custom/test-model";
        ClickManage(dialog);
        if (dialog.IsModal()) {
            ADD_FAILURE() << "the settings stayed open after a model was chosen";
            // Ends the loop by hand, so a dialog that wrongly stays open gives a failed test and
            // not one that hangs in ShowModal.
            dialog.EndModal(wxID_CANCEL);
        }
    });
    EXPECT_EQ(dialog.ShowModal(), SettingsDialog::kOkId);
    EXPECT_TRUE(stayedOpen);
    // Both lists must have been opened over the settings dialog itself.
    EXPECT_EQ(m_openedOver, (std::vector<wxWindow*>{&dialog, &dialog}));
    EXPECT_EQ(dialog.Result().connectionModelId, "remote:custom/test-model");
    // Each click added one provider, so the count is 2, and the summary is brought up to date even
    // when the click ends the dialog.
    EXPECT_EQ(WxToUtf8(dialog.ProvidersSummary()->GetLabel()), "2 AI providers configured");
}
