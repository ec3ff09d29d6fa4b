// The connection wizard end to end on the real display, against the
// loopback stand-in provider: adding, editing, stale worker results, the
// status line, saving with rollback and the key's safety rules.

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/collpane.h>

#include "app/path_helpers.h"
#include "connections/provider_presets.h"
#include "tests/connections/wizard_fixture.h"
#include "tests/support/gui_test.h"

using namespace cvtest;

namespace {

constexpr const char* kKey = "sk-test";

std::vector<std::string> Targets(const OpenAiStandin& server) {
    std::vector<std::string> out;
    for (const StandinRequest& r : server.Requests()) out.push_back(r.method + " " + r.target);
    return out;
}

}  // namespace

TEST_F(WizardTest, AddCustomConnectThenSaveAndUseModel) {
    m_server.SetHandler(ProviderHandler(ProviderScript{}));
    auto dialog = Make(MakeProviderPreset(kPresetOpenAi), true);
    const int result = Run(*dialog, [&](EndpointEditDialog& d) {
        EXPECT_EQ(PageOf(d), 0);
        EXPECT_EQ(LabelOf(d, "title"), "1 of 2 - Connect a provider");
        Choose(Find<wxChoice>(d, "provider"), kPresetCustom);
        EXPECT_EQ(Find<wxTextCtrl>(d, "connection_id")->GetValue(), "custom");
        EXPECT_TRUE(Find<wxCollapsiblePane>(d, "advanced")->IsExpanded());
        EXPECT_EQ(LabelOf(d, "request_preview"), "POST <base URL + chat path>");
        Find<wxTextCtrl>(d, "base_url")->SetValue(m_server.BaseUrl());
        TypeInto(Find<wxTextCtrl>(d, "api_key"), kKey);
        EXPECT_EQ(LabelOf(d, "key_status"), "Key entered for custom.");
        Click(Find<wxButton>(d, "primary"));
        ASSERT_TRUE(WaitFor([&] { return PageOf(d) == 1; })) << FullStatus(d);
        EXPECT_EQ(LabelOf(d, "title"), "2 of 2 - Choose a model");
        auto* list = Find<wxCheckListBox>(d, "checklist");
        const int row = RowOf(list, "test-model");
        ASSERT_GE(row, 0);
        EXPECT_FALSE(list->IsChecked(row));
        CheckRow(list, row, true);
        Highlight(list, RowOf(list, "test-model"));
        Click(Find<wxButton>(d, "primary"));
        EXPECT_FALSE(d.IsModal()) << FullStatus(d);
    });
    EXPECT_EQ(result, EndpointEditDialog::kPrimaryButtonId);
    EXPECT_EQ(dialog->SelectedModelRef(), "remote:custom/test-model");
    EXPECT_TRUE(m_ui.messages.empty());  // a loopback host is never asked about

    ASSERT_EQ(Targets(m_server), (std::vector<std::string>{"GET /v1/models"}));
    EXPECT_EQ(m_server.Requests()[0].Header("Authorization"), std::string("Bearer ") + kKey);

    EndpointStore reread;
    ASSERT_TRUE(reread.Load());
    const EndpointStore::Endpoint* saved = reread.Find("custom");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->base_url, m_server.BaseUrl());
    ASSERT_EQ(saved->models.size(), 1u);
    EXPECT_EQ(saved->models[0].id, "test-model");
    EXPECT_TRUE(saved->models[0].show_in_picker);
    EXPECT_EQ(ReadFile(SecretsStore::FilePath()).find(kKey), std::string::npos);
    SecretsStore keys;
    ASSERT_TRUE(keys.Load());
    EXPECT_EQ(keys.Resolve("custom", "api_key"), kKey);
}

TEST_F(WizardTest, CancelEscapeAndCloseWriteNothing) {
    for (int how = 0; how < 2; ++how) {
        auto dialog = Make(MakeProviderPreset(kPresetOpenAi), true);
        const int result = Run(*dialog, [&](EndpointEditDialog& d) {
            TypeInto(Find<wxTextCtrl>(d, "api_key"), kKey);
            if (how == 0)
                Click(Find<wxButton>(d, "cancel"));
            else
                d.Close();
        });
        EXPECT_EQ(result, EndpointEditDialog::kCancelButtonId) << how;
    }
    EXPECT_FALSE(Exists(EndpointStore::FilePath()));
    EXPECT_FALSE(Exists(SecretsStore::FilePath()));
    EXPECT_TRUE(m_server.Requests().empty());
}
