// The settings command's plan: order, clamps, notices and log lines.

#include "frame/settings_apply.h"

#include <gtest/gtest.h>

namespace {

// Checks how a settings dialog result, compared with the values in force, becomes a plan of values
// to store, one model step, visual updates and notices. Current and Unchanged form a matching
// pair, and each test changes only the fields it is about before calling BuildSettingsApplyPlan.
// Changed flags and values are set separately, because some parts of the plan follow the flag and
// others the difference in value. The step choice, the server change helpers and the message texts
// are also called directly, and no window is needed.
SettingsCurrentValues Current(bool hasMessages = true) {
    SettingsCurrentValues c;
    c.contextLength = 8192;
    c.kvCacheQ8 = true;
    c.mtp = true;
    c.agentDefault = false;
    c.contextMeter = true;
    c.hasMessages = hasMessages;
    return c;
}

// A result that changes nothing against Current().
SettingsResult Unchanged() {
    // The cache and MTP values are not set here, so the tests lean on the struct's own defaults
    // being equal to the true values in Current. If those defaults change, tests that expect
    // nothing to be stored will fail.
    SettingsResult r;
    r.themeName = "dark";
    r.contextLength = 8192;
    r.fontSize = 15;
    return r;
}

}  // namespace

TEST(SettingsApplyTest, ContextLengthIsClampedAndLogged) {
    struct Case {
        int asked;
        int stored;
    };
    // The range runs from 4096 to 262144, both ends included: 3000 is raised to the lower end,
    // 300000 is cut to the upper one, and 32768 and 4096 pass as they are.
    for (const Case c : {Case{3000, 4096}, Case{300000, 262144}, Case{32768, 32768}, Case{4096, 4096}}) {
        SettingsResult r = Unchanged();
        r.contextLength = c.asked;
        r.contextLengthChanged = true;
        const SettingsApplyPlan plan = BuildSettingsApplyPlan(r, Current());
        // Must stop the test on failure, because the lines below index the first entry.
        ASSERT_EQ(plan.stored.size(), 1u) << c.asked;
        EXPECT_EQ(plan.stored[0].key, SettingsStoredValue::ContextLength);
        EXPECT_EQ(plan.stored[0].number, c.stored);
        // The log names the stored number, not the one asked for: asking for 3000 logs "from 8192
        // to 4096".
        EXPECT_EQ(plan.stored[0].log, "Context length changed from 8192 to " + std::to_string(c.stored));
        EXPECT_EQ(plan.modelStep, SettingsModelStep::Reload);
    }
    // Clamped to what is already stored: nothing to store, the reload still runs.
    SettingsResult same = Unchanged();
    same.contextLength = 1000;
    same.contextLengthChanged = true;
    SettingsCurrentValues atFloor = Current();
    atFloor.contextLength = 4096;
    const SettingsApplyPlan plan = BuildSettingsApplyPlan(same, atFloor);
    EXPECT_TRUE(plan.stored.empty());
    // The reload follows the changed flag alone, so it does not depend on anything having been
    // stored.
    EXPECT_EQ(plan.modelStep, SettingsModelStep::Reload);
}

// Entries come in a fixed order, context length, then KV cache, then MTP, and the checks below
// rely on it by indexing.
TEST(SettingsApplyTest, StoredValuesKeepTheirOrderAndSkipEqualValues) {
    SettingsResult r = Unchanged();
    r.contextLength = 16384;
    r.contextLengthChanged = true;
    r.kvCacheQ8 = false;
    r.kvCacheChanged = true;
    r.mtp = false;
    r.mtpChanged = true;
    SettingsApplyPlan plan = BuildSettingsApplyPlan(r, Current());
    ASSERT_EQ(plan.stored.size(), 3u);
    EXPECT_EQ(plan.stored[0].key, SettingsStoredValue::ContextLength);
    EXPECT_EQ(plan.stored[1].log, "8-bit KV cache changed to OFF");
    // On/off settings carry their new value in flag, while the context length uses number.
    EXPECT_FALSE(plan.stored[1].flag);
    EXPECT_EQ(plan.stored[2].log, "Multi-token prediction changed to OFF");

    // A changed flag whose value equals the stored one stores nothing.
    SettingsResult flagOnly = Unchanged();
    // Only the flags are raised; the values stay true on both sides.
    flagOnly.kvCacheChanged = true;
    flagOnly.mtpChanged = true;
    plan = BuildSettingsApplyPlan(flagOnly, Current());
    EXPECT_TRUE(plan.stored.empty());
}

// The size is divided by 1024 and the rest dropped: 262144 gives 256k, and 5000 gives 4k because
// 4.88 is cut, not rounded.
TEST(SettingsApplyTest, ReloadNoticeNamesContextCacheAndMtp) {
    EXPECT_EQ(ReloadNotice(32768, true, true), "Reloading with 32k context, q8 KV cache, MTP auto...");
    EXPECT_EQ(ReloadNotice(8192, false, false), "Reloading with 8k context, f16 KV cache, MTP off...");
    EXPECT_EQ(ReloadNotice(262144, true, false), "Reloading with 256k context, q8 KV cache, MTP off...");
    // Whole thousands only.
    EXPECT_EQ(ReloadNotice(5000, true, true), "Reloading with 4k context, q8 KV cache, MTP auto...");
}

// The order is connection model, models folder, local model, then reload. The first three rows
// leave lower-ranking changes switched on to show that they lose, and the three reload rows show
// that any one of those flags is enough.
TEST(SettingsApplyTest, FirstApplicableModelStepWins) {
    struct Case {
        bool connection, folder, model, context, kv, mtp;
        SettingsModelStep step;
    };
    const Case cases[] = {
        {true, true, true, true, true, true, SettingsModelStep::ConnectionModel},
        {false, true, true, true, false, false, SettingsModelStep::ModelsFolder},
        {false, false, true, true, false, false, SettingsModelStep::LocalModel},
        {false, false, false, true, false, false, SettingsModelStep::Reload},
        {false, false, false, false, true, false, SettingsModelStep::Reload},
        {false, false, false, false, false, true, SettingsModelStep::Reload},
        {false, false, false, false, false, false, SettingsModelStep::None},
    };
    for (const Case& c : cases) {
        SettingsResult r = Unchanged();
        // This step has no changed flag: a non-empty id is what selects it.
        if (c.connection) r.connectionModelId = "remote:standin/test-model";
        r.modelsFolderChanged = c.folder;
        r.modelChanged = c.model;
        r.contextLengthChanged = c.context;
        r.kvCacheChanged = c.kv;
        r.mtpChanged = c.mtp;
        EXPECT_EQ(ChooseModelStep(r), c.step);
    }
}

TEST(SettingsApplyTest, OnlyServerChangesWithoutConnectionModelAreAskedAboutAndDropped) {
    SettingsResult r = Unchanged();
    r.themeChanged = true;
    EXPECT_FALSE(ChangesLocalServer(r));
    r.modelChanged = true;
    r.localModelPath = "/models/a.gguf";
    EXPECT_TRUE(ChangesLocalServer(r));
    // The model is still marked as changed, but a chosen connection model outranks it, so the
    // local server no longer counts as affected.
    r.connectionModelId = "remote:x/y";
    EXPECT_FALSE(ChangesLocalServer(r));

    SettingsResult all = Unchanged();
    all.modelChanged = all.modelsFolderChanged = all.contextLengthChanged = all.kvCacheChanged =
        all.mtpChanged = true;
    all.themeChanged = all.fontSizeChanged = all.agentDefaultChanged = true;
    // Clears the five server flags in place and leaves the visual and agent ones. No connection
    // model is set here, so the None step below follows from the cleared flags alone.
    DropServerChanges(all);
    EXPECT_FALSE(all.modelChanged || all.modelsFolderChanged || all.contextLengthChanged ||
                 all.kvCacheChanged || all.mtpChanged);
    EXPECT_TRUE(all.themeChanged && all.fontSizeChanged && all.agentDefaultChanged);
    EXPECT_EQ(ChooseModelStep(all), SettingsModelStep::None);
}

// The transcript is rebuilt only when the theme or font changed and the chat has messages. The
// notice does not depend on messages, and it reports the clamped size, so 30 reads as 24pt.
// Changing both gives one joint notice instead of two.
TEST(SettingsApplyTest, VisualChangesRebuildAndReport) {
    struct Case {
        const char* name;
        bool theme, font, messages;
        int fontSize;
        bool rebuild;
        std::vector<std::string> notices;
    };
    const Case cases[] = {
        {"theme on a chat", true, false, true, 15, true, {"Theme changed to light."}},
        {"theme on an empty chat", true, false, false, 15, false, {"Theme changed to light."}},
        {"font only", false, true, true, 18, true, {"Font size set to 18pt."}},
        {"font clamped", false, true, false, 30, false, {"Font size set to 24pt."}},
        {"both", true, true, true, 16, true, {"Theme and font size updated."}},
        {"nothing", false, false, true, 15, false, {}},
    };
    for (const Case& c : cases) {
        SettingsResult r = Unchanged();
        // The name differs from the baseline in every row, even where the theme flag is off, which
        // shows that the flag and not the name decides.
        r.themeName = "light";
        r.themeChanged = c.theme;
        r.fontSize = c.fontSize;
        r.fontSizeChanged = c.font;
        const SettingsApplyPlan plan = BuildSettingsApplyPlan(r, Current(c.messages));
        EXPECT_EQ(plan.applyTheme, c.theme) << c.name;
        EXPECT_EQ(plan.applyFont, c.font) << c.name;
        EXPECT_EQ(plan.rebuildTranscript, c.rebuild) << c.name;
        EXPECT_EQ(plan.closingNotices, c.notices) << c.name;
        EXPECT_FALSE(plan.endAfterContextMeter) << c.name;
    }
}

TEST(SettingsApplyTest, ServerChangesSilenceTheVisualNotices) {
    // A context length change announces the reload instead.
    SettingsResult r = Unchanged();
    r.themeName = "nord";
    r.themeChanged = true;
    r.contextLength = 32768;
    r.contextLengthChanged = true;
    SettingsApplyPlan plan = BuildSettingsApplyPlan(r, Current());
    EXPECT_TRUE(plan.applyTheme);
    // Only the wording gives way to the reload; the new theme must still reach the messages
    // already on screen.
    EXPECT_TRUE(plan.rebuildTranscript);
    EXPECT_TRUE(plan.closingNotices.empty());

    // A models folder change cleared the chat: no rebuild, no notice.
    SettingsResult folder = Unchanged();
    folder.themeChanged = true;
    folder.modelsFolderChanged = true;
    plan = BuildSettingsApplyPlan(folder, Current());
    EXPECT_TRUE(plan.resetContextUsage);
    EXPECT_FALSE(plan.rebuildTranscript);
    EXPECT_TRUE(plan.closingNotices.empty());

    // A model change ends after the context meter.
    SettingsResult model = Unchanged();
    model.modelChanged = true;
    model.localModelPath = "/models/b.gguf";
    model.themeChanged = true;
    // No changed flag is set for the meter. The plan finds the change by comparing with the
    // current value, which is true.
    model.contextMeter = false;
    plan = BuildSettingsApplyPlan(model, Current());
    EXPECT_EQ(plan.modelStep, SettingsModelStep::LocalModel);
    // Ending early drops only what comes after the context meter, the rebuild and the closing
    // notices. The theme and the meter value are still handled.
    EXPECT_TRUE(plan.applyTheme);
    EXPECT_TRUE(plan.resetContextUsage);
    EXPECT_TRUE(plan.storeContextMeter);
    EXPECT_EQ(plan.contextMeterLog, "Context meter changed to OFF");
    EXPECT_TRUE(plan.endAfterContextMeter);
    EXPECT_FALSE(plan.rebuildTranscript);
    EXPECT_TRUE(plan.closingNotices.empty());
}

TEST(SettingsApplyTest, AgentDefaultIsStoredAndAnnounced) {
    SettingsResult on = Unchanged();
    on.agentDefault = true;
    on.agentDefaultChanged = true;
    SettingsApplyPlan plan = BuildSettingsApplyPlan(on, Current());
    EXPECT_TRUE(plan.storeAgentDefault);
    EXPECT_EQ(plan.agentDefaultLog, "Agent default changed to ON");
    EXPECT_EQ(plan.closingNotices, std::vector<std::string>{"New chats will start with agent mode enabled."});

    SettingsResult offWithTheme = Unchanged();
    offWithTheme.themeName = "dracula";
    offWithTheme.themeChanged = true;
    // The flag is raised while the value equals the current one, so nothing is stored, yet the
    // notice still appears. It comes after the theme notice.
    offWithTheme.agentDefaultChanged = true;  // already off
    plan = BuildSettingsApplyPlan(offWithTheme, Current());
    EXPECT_FALSE(plan.storeAgentDefault);
    EXPECT_EQ(plan.closingNotices,
              (std::vector<std::string>{"Theme changed to dracula.",
                                        "New chats will start with agent mode disabled."}));
}

// Either condition alone gives the same reason, and an empty string means that nothing blocks the
// install.
TEST(SettingsApplyTest, InstallTexts) {
    EXPECT_EQ(InstallBlockedReasonText(false, false), "");
    const std::string reason = "A chat is still running. Stop it or let it finish, then install the update.";
    EXPECT_EQ(InstallBlockedReasonText(true, false), reason);
    EXPECT_EQ(InstallBlockedReasonText(false, true), reason);
    // The reason is placed between two other sentences, so it has to bring its own full stop. The
    // failure notice below adds none either.
    EXPECT_EQ(InstallNotInstalledNotice(reason),
              "Update not installed: " + reason + " Open About to try again.");
    EXPECT_EQ(InstallFailedNotice("no."), "Update failed: no.");
}
