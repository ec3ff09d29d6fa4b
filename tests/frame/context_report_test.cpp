// The context report built from fixed snapshots: a golden copy text of a
// full report, and the rows that depend on what the server reported.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "frame/context_report.h"

namespace {

// Finds the golden folder beside this source by cutting __FILE__ at its last slash, so the source
// tree must be reachable when the test runs. Binary mode keeps the bytes unchanged. A file that
// can't be opened yields an empty string, which then shows up as a failed comparison.
std::string ReadGoldenFile(const std::string& name) {
    std::string here = __FILE__;
    std::ifstream in(here.substr(0, here.rfind('/')) + "/golden/" + name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The speed goes in as a stored figure rather than being worked out from server timings. Callers
// pass -1 for a speed or first-token time that was not measured.
TurnStats StatsWithSpeed(double speed, double firstTokenMs, int completion) {
    TurnStats s;
    s.totalMs = 1000;
    s.storedGenTokS = speed;
    s.firstTokenMs = firstTokenMs;
    s.completionTokens = completion;
    return s;
}

// A local reply measured by the server, with a trimmed request and a draft.
ContextSnapshot FullSnapshot() {
    ContextSnapshot snap;
    // The figures agree with each other: prompt 5000 + reply 960 + draft 40 = 6000.
    snap.used = 6000;
    snap.window = 8192;
    snap.exact = false;
    snap.serverCount = true;
    snap.draftTokens = 40;
    // The five sections below add up to 17000 bytes, less than the body, so a share worked out
    // from the body size would differ from one worked out from the sections.
    snap.composition.bodyBytes = 20000;
    snap.composition.systemBytes = 3000;
    snap.composition.toolDefinitionBytes = 4500;
    snap.composition.userBytes = 2000;
    snap.composition.assistantBytes = 1500;
    snap.composition.toolResultBytes = 6000;
    snap.composition.m_elidedToolResults = 2;
    // Section bytes are scaled so that together they make up this count: tool results get 6000 x
    // 5000 / 17000, about 1765 tokens, a bar of about 0.35.
    snap.lastPromptTokens = 5000;
    TurnStats& last = snap.last;
    last.model = "/home/u/models/Example-7B-Q4.GGUF";
    last.modelRemote = 0;
    last.promptTokens = 5000;
    last.completionTokens = 960;
    last.reasoningTokens = 120;
    last.serverTimings = true;
    // Cached and newly processed tokens together make the prompt: 4000 + 1000 = 5000.
    last.serverCacheN = 4000;
    last.serverPromptN = 1000;
    last.firstTokenMs = 850;
    last.totalMs = 12400;
    last.serverPredictedPerSecond = 42.26;
    last.serverPromptPerSecond = 1234.4;
    // The third reply has neither speed nor first-token time but does have output, so averages and
    // totals cover different sets of replies.
    snap.recent = {StatsWithSpeed(30, 1000, 100), StatsWithSpeed(50, 2000, 200), StatsWithSpeed(-1, -1, 300)};
    return snap;
}

// Returns the first row with the label, or null. The pointer leads into the section, so the report
// must outlive it. Callers that dereference it at once rely on the row being present.
const HudModel::Row* FindRow(const HudModel::Section& section, const std::string& label) {
    for (const HudModel::Row& row : section.rows)
        if (row.label == label) return &row;
    return nullptr;
}

// Keeps the rows' order and their empty labels, so comparing the result checks presence, absence
// and order together.
std::vector<std::string> Labels(const HudModel::Section& section) {
    std::vector<std::string> labels;
    for (const HudModel::Row& row : section.rows) labels.push_back(row.label);
    return labels;
}

}  // namespace

TEST(ContextReportTest, FullReportMatchesGoldenCopyText) {
    const HudModel model = BuildContextReport(FullSnapshot());
    EXPECT_EQ(model.copyText, ReadGoldenFile("context_report.txt"));

    // Stops the test before the indexing below if a section is absent.
    ASSERT_EQ(model.sections.size(), 3u);
    const HudModel::Section& context = model.sections[0];
    // 6000 / 8192 is about 0.73, between the limits 0.7 and 0.9, hence the warning style on the
    // bar and on the Used row.
    EXPECT_DOUBLE_EQ(context.bar, 6000.0 / 8192.0);
    EXPECT_EQ(context.barStyle, kHudWarning);
    EXPECT_EQ(FindRow(context, "Used")->style, kHudWarning);
    // This row warns because two tool results were elided; with none elided it is muted.
    EXPECT_EQ(FindRow(context, "Trims old output at")->style, kHudWarning);
    EXPECT_EQ(FindRow(context, "Source")->style, kHudMuted);
    EXPECT_EQ(FindRow(context, "Draft (unsent)")->style, kHudMuted);
    // Part bars are shares of the server's prompt count.
    EXPECT_NEAR(FindRow(context, "Tool results")->bar, 6000.0 * 5000.0 / 17000.0 / 5000.0, 1e-12);
    EXPECT_EQ(FindRow(context, "Tool results")->style, kHudNormal);
    // A bar of -1 marks a section without one, as distinct from an empty bar of 0.
    EXPECT_EQ(model.sections[1].bar, -1);
    EXPECT_EQ(FindRow(model.sections[1], "Generation")->style, kHudHighlight);
    EXPECT_EQ(FindRow(model.sections[1], "Measured by")->style, kHudMuted);
}

TEST(ContextReportTest, RightAfterResetOnlyTheBasicRows) {
    ContextSnapshot snap;
    snap.used = 1200;
    snap.window = 8192;
    snap.draftTokens = 3;
    const HudModel model = BuildContextReport(snap);
    // With no last reply and no recent ones, the two sections after the context are left out, not
    // shown empty.
    ASSERT_EQ(model.sections.size(), 1u);
    EXPECT_EQ(Labels(model.sections[0]),
              (std::vector<std::string>{"Used", "Draft (unsent)", "Trims old output at", "Source"}));
    // The trim point is 70% of the window: 8192 x 0.7 = 5734, shown as 5.7k.
    EXPECT_EQ(FindRow(model.sections[0], "Trims old output at")->value,
              "~5.7k (70%) \xC2\xB7 nothing trimmed");
    EXPECT_EQ(FindRow(model.sections[0], "Trims old output at")->style, kHudMuted);
    EXPECT_EQ(FindRow(model.sections[0], "Source")->value, "estimate (no server count yet)");
    EXPECT_EQ(model.sections[0].subtitle, "ctx ~1.2k / 8.2k");
    EXPECT_EQ(model.sections[0].barStyle, kHudHighlight);
    // Below the warning limit the bar is highlighted but the Used row stays normal; the two share
    // a style only from the limit up.
    EXPECT_EQ(FindRow(model.sections[0], "Used")->style, kHudNormal);
}

TEST(ContextReportTest, WithoutServerCountPartsUseThreeBytesPerToken) {
    ContextSnapshot snap;
    snap.used = 2000;
    snap.window = 8192;
    snap.composition.bodyBytes = 7000;
    snap.composition.systemBytes = 3000;
    snap.composition.userBytes = 3000;
    const HudModel model = BuildContextReport(snap);
    const HudModel::Section& context = model.sections[0];
    // Sections of zero bytes get no row. The row with the empty label carries the note that the
    // sizes are estimates.
    EXPECT_EQ(Labels(context), (std::vector<std::string>{"Used", "System prompt", "Your messages", "",
                                                         "Trims old output at", "Source"}));
    // 3000 bytes / 3 = 1000 tokens. Without a server prompt count the bar is a share of the used
    // figure: 1000 / 2000 = 0.5.
    EXPECT_EQ(FindRow(context, "System prompt")->value, "~1.0k");
    EXPECT_DOUBLE_EQ(FindRow(context, "System prompt")->bar, 0.5);
    EXPECT_EQ(FindRow(context, "")->value, "(section sizes estimated from text length)");
    EXPECT_EQ(FindRow(context, "")->style, kHudMuted);
    EXPECT_EQ(FindRow(context, "Source")->value, "estimate (no server count yet)");
}

TEST(ContextReportTest, ImagesKeepTextEstimateAndShowTheRemainingTokens) {
    ContextSnapshot snap;
    snap.used = 5000;
    snap.window = 262144;
    snap.exact = snap.serverCount = true;
    snap.composition.bodyBytes = 900000;
    snap.composition.systemBytes = 3000;
    // With images in the request the section bytes are not scaled to the server's count, since
    // that would credit the images' tokens to the text.
    snap.composition.imageCount = 2;
    snap.lastPromptTokens = 5000;
    HudModel model = BuildContextReport(snap);
    const HudModel::Section& context = model.sections[0];
    EXPECT_EQ(FindRow(context, "System prompt")->value, "~1.0k");
    EXPECT_DOUBLE_EQ(FindRow(context, "System prompt")->bar, 1000.0 / 5000.0);
    // The images get what the text estimate leaves of the prompt: 5000 - 1000 = 4000 tokens.
    EXPECT_EQ(FindRow(context, "Images")->value, "2 images \xC2\xB7 ~4.0k");
    // The note stays even though the total is exact, because the parts are still estimates.
    ASSERT_NE(FindRow(context, ""), nullptr);
    EXPECT_EQ(FindRow(context, "Source")->value, "exact (server count)");

    snap.composition.imageCount = 1;
    snap.lastPromptTokens = 900;  // less than the text estimate: no image figure
    model = BuildContextReport(snap);
    // Read through model again, because context referred to a section of the report just replaced.
    EXPECT_EQ(FindRow(model.sections[0], "Images")->value, "1 image");
}

TEST(ContextReportTest, FillThresholdsChooseBarStyle) {
    // The limits fall between whole tokens here: 8192 x 0.9 = 7372.8 and 8192 x 0.7 = 5734.4, so
    // each pair of neighbouring counts straddles one.
    const struct {
        int64_t used;
        int style;
    } cases[] = {{7373, kHudDanger}, {7372, kHudWarning}, {5735, kHudWarning}, {5734, kHudHighlight}};
    for (const auto& c : cases) {
        ContextSnapshot snap;
        snap.window = 8192;
        snap.used = c.used;
        EXPECT_EQ(BuildContextReport(snap).sections[0].barStyle, c.style) << c.used;
    }
    // Exactly 0.9 and 0.7 of a round window.
    ContextSnapshot snap;
    snap.window = 10000;
    snap.used = 9000;
    EXPECT_EQ(BuildContextReport(snap).sections[0].barStyle, kHudDanger);
    snap.used = 7000;
    EXPECT_EQ(BuildContextReport(snap).sections[0].barStyle, kHudWarning);
    snap.used = 6999;
    EXPECT_EQ(BuildContextReport(snap).sections[0].barStyle, kHudHighlight);
    // Twice the window would be a ratio of 2; the bar is held at 1.
    snap.used = 20000;
    EXPECT_EQ(BuildContextReport(snap).sections[0].bar, 1.0);
    // Without a window the bar is 0 despite the 20000 tokens used, and there is no trim point to
    // show.
    snap.window = 0;
    const HudModel none = BuildContextReport(snap);
    EXPECT_EQ(none.sections[0].bar, 0.0);
    EXPECT_EQ(FindRow(none.sections[0], "Trims old output at"), nullptr);
}

TEST(ContextReportTest, ThisChatNeedsTwoRepliesAndAveragesOnlyMeasuredSpeeds) {
    ContextSnapshot snap;
    snap.window = 8192;
    snap.last = StatsWithSpeed(40, 500, 10);
    snap.recent = {snap.last};
    // One recent reply gives no averages section, only the context and the last reply.
    EXPECT_EQ(BuildContextReport(snap).sections.size(), 2u);

    snap.recent = {StatsWithSpeed(40, -1, 10), StatsWithSpeed(-1, -1, 0)};
    HudModel model = BuildContextReport(snap);
    ASSERT_EQ(model.sections.size(), 3u);
    EXPECT_EQ(model.sections[2].subtitle, "2 replies");
    // The unmeasured -1 is left out of both sum and count; including it would give (40 - 1) / 2 =
    // 19.5.
    EXPECT_EQ(FindRow(model.sections[2], "Generation")->value, "avg 40.0 tok/s");
    EXPECT_EQ(FindRow(model.sections[2], "First token"), nullptr);
    EXPECT_EQ(FindRow(model.sections[2], "Output total")->value, "10 tok");

    // A completion count of -1 adds nothing to the total, which stays 0, and with no measured
    // speed the Generation row goes too.
    snap.recent = {StatsWithSpeed(-1, -1, 0), StatsWithSpeed(-1, -1, -1)};
    model = BuildContextReport(snap);
    EXPECT_EQ(Labels(model.sections[2]), std::vector<std::string>{"Output total"});
    EXPECT_EQ(FindRow(model.sections[2], "Output total")->value, "0 tok");
}

TEST(ContextReportTest, LastReplyRowsFromRemoteMeasurement) {
    ContextSnapshot snap;
    snap.window = 262144;
    // Remote names are kept whole: neither the slashes nor the .gguf ending is cut, unlike a local
    // path.
    snap.last.model = "remote:openrouter/vendor/model.gguf";
    snap.last.modelRemote = 1;
    snap.last.promptTokens = 1234567;
    snap.last.cachedTokens = 1000;
    snap.last.completionTokens = 5;
    snap.last.totalMs = 2500;
    const HudModel model = BuildContextReport(snap);
    ASSERT_EQ(model.sections.size(), 2u);
    const HudModel::Section& last = model.sections[1];
    // First token and generation speed were not measured, so their rows are missing rather than
    // filled with placeholders.
    EXPECT_EQ(Labels(last), (std::vector<std::string>{"Model", "Prompt", "Output", "Total", "Measured by"}));
    EXPECT_EQ(FindRow(last, "Model")->value, "remote:openrouter/vendor/model.gguf (remote)");
    EXPECT_EQ(FindRow(last, "Prompt")->value, "1,234,567 tok (cached 1,000)");
    EXPECT_EQ(FindRow(last, "Output")->value, "5 tok");
    EXPECT_EQ(FindRow(last, "Total")->value, "2.50 s");
    EXPECT_EQ(FindRow(last, "Measured by")->value, "Corvantis (includes network and provider time)");
}

TEST(ContextReportTest, Formatters) {
    const struct {
        int64_t n;
        const char* text;
    } thousands[] = {
        {-1, "?"}, {0, "0"}, {999, "999"}, {1000, "1,000"}, {123456, "123,456"}, {1234567, "1,234,567"}};
    for (const auto& c : thousands) EXPECT_EQ(FormatThousands(c.n), c.text) << c.n;

    TurnStats s;
    EXPECT_EQ(FormatModelDescription(s), "Unknown (not recorded)");
    // Backslashes separate folders as well as slashes do, and the extension is matched in any
    // case.
    s.model = "C:\\models\\example-7b-q4.GGUF";
    s.modelRemote = 0;
    EXPECT_EQ(FormatModelDescription(s), "example-7b-q4 (local)");
    s.model = "/srv/models/plain.gguf";
    s.modelRemote = -1;  // a row of an older file
    EXPECT_EQ(FormatModelDescription(s), "plain");
    s.model = "qwen-chat";
    EXPECT_EQ(FormatModelDescription(s), "qwen-chat");
    // Only the extension is there to strip, so the name comes out empty and the suffix keeps its
    // leading space.
    s.model = ".gguf";
    s.modelRemote = 0;
    EXPECT_EQ(FormatModelDescription(s), " (local)");

    EXPECT_EQ(FormatPercentOrNumber(12.345, "%.1f%%"), "12.3%");
    EXPECT_EQ(FormatPercentOrNumber(70.0, "%.0f%%"), "70%");
    // Written in full this number takes 303 characters; the result is cut to 47.
    EXPECT_EQ(FormatPercentOrNumber(1e300, "%.1f").size(), 47u);

    // Each section gets its own power of two, so a field left out or counted twice changes the
    // sum: 1 + 2 + 4 + 8 + 16 = 31. Image and body bytes must not enter it.
    RequestComposition c;
    c.systemBytes = 1;
    c.toolDefinitionBytes = 2;
    c.userBytes = 4;
    c.assistantBytes = 8;
    c.toolResultBytes = 16;
    c.imageBytes = 1000;
    c.bodyBytes = 5000;
    EXPECT_EQ(SumSectionBytes(c), 31u);
}
