/*
 * Checks how the bytes-per-token figure is learned from request sizes and prompt token counts.
 * Single measurements go through UpdateContextCalibration, which multiplies the raw ratio by 0.9,
 * keeps the result between 3.0 and 6.0 and resists small changes. ApplyCalibrationRows replays
 * logged rows through the same rules, and the file tests check which part of the log is read when
 * a conversation is opened.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "app/conversation_folders.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "platform/unique_fd.h"
#include "tests/support/temp_home.h"

namespace {

// One log line of eight tab-separated fields ending in CRLF. A nonzero elided count lets the row
// lower the figure but not raise it.
std::string Row(const std::string& model, const std::string& bytes, const std::string& prompt,
                const std::string& elided = "0") {
    return "2025-03-01 10:00:00\t" + model + "\t" + bytes + "\t" + prompt + "\t0\t0.000\t+0.0\t" + elided +
           "\r\n";
}

std::string Header() {
    std::string header = kCalibrationHeader;
    header.append("\r\n");
    return header;
}

}  // namespace

TEST(ContextCalibration, MeasurementRules) {
    ContextCalibration c;
    EXPECT_DOUBLE_EQ(c.BytesPerToken("m"), 3.0);
    // One byte under the smallest request that counts. An empty model name and a prompt count of
    // zero, which could not be divided by, are refused as well.
    EXPECT_FALSE(UpdateContextCalibration(c, "m", 32767, 1000, false));
    EXPECT_FALSE(UpdateContextCalibration(c, "", 90000, 10000, false));
    EXPECT_FALSE(UpdateContextCalibration(c, "m", 90000, 0, false));
    EXPECT_TRUE(UpdateContextCalibration(c, "m", 32768, 10000, false));
    EXPECT_DOUBLE_EQ(c.bytesPerToken, 3.0);  // 2.949 clamped up
    // The raw ratio is kept as measured, before the factor 0.9 and the limits are applied.
    EXPECT_DOUBLE_EQ(c.lastRawRatio, 3.2768);

    ContextCalibration r;
    // 8.0 is the highest raw ratio accepted; 8.0 * 0.9 = 7.2 is then cut to the upper limit of
    // 6.0. The 8.01 below is refused and leaves the record as it was.
    EXPECT_TRUE(UpdateContextCalibration(r, "m", 80000, 10000, false));  // exactly 8.0
    EXPECT_DOUBLE_EQ(r.bytesPerToken, 6.0);
    EXPECT_FALSE(UpdateContextCalibration(r, "m", 80100, 10000, false));  // 8.01
    EXPECT_DOUBLE_EQ(r.lastRawRatio, 8.0);
    EXPECT_DOUBLE_EQ(r.BytesPerToken("other"), 3.0);

    // Same model at 4.0: candidates are raw * 0.9.
    const struct {
        double candidate;
        bool dropOnly;
        bool taken;
    } kRows[] = {{3.7, false, true}, {3.9, false, false}, {4.5, false, true},
                 {4.5, true, false}, {4.3, false, false}, {3.7, true, true}};
    // Small moves are ignored: from 4.0, a rise to 4.5 (12.5 %) is taken but 4.3 (7.5 %) is not,
    // and a fall to 3.7 is taken but 3.9 is not. Drop-only blocks the rise to 4.5 but not the fall
    // to 3.7.
    for (const auto& row : kRows) {
        ContextCalibration s{"m", 4.0, 0};
        // Works back from the candidate to a byte count, 3.7 / 0.9 * 100000 = 411111 when rounded.
        // That rounding is why the check below allows 1e-5.
        const uint64_t bytes = static_cast<uint64_t>(row.candidate / 0.9 * 100000 + 0.5);
        EXPECT_EQ(UpdateContextCalibration(s, "m", bytes, 100000, row.dropOnly), row.taken) << row.candidate;
        EXPECT_NEAR(s.bytesPerToken, row.taken ? row.candidate : 4.0, 1e-5);
    }
    ContextCalibration other{"a", 5.5, 0};
    // A new model takes the record over with its own figure, 4.0 * 0.9 = 3.6, even from a
    // drop-only measurement.
    EXPECT_TRUE(UpdateContextCalibration(other, "b", 400000, 100000, true));
    EXPECT_EQ(other.m_model, "b");
    EXPECT_DOUBLE_EQ(other.bytesPerToken, 3.6);
}

TEST(ContextCalibration, SplitTabFields) {
    EXPECT_EQ(SplitTabFields(""), std::vector<std::string>{""});
    // White space at the end of a field is trimmed, the carriage return included, but a leading
    // space stays.
    EXPECT_EQ(SplitTabFields("a \t b\r"), (std::vector<std::string>{"a", " b"}));
    // Trailing tabs still give empty fields, so column positions hold when the last values are
    // missing.
    EXPECT_EQ(SplitTabFields("x\t\t"), (std::vector<std::string>{"x", "", ""}));
}

TEST(ContextCalibration, RowReplay) {
    std::string text = Header();
    for (int i = 0; i < 100; ++i) text += Row("A", "100000", "25000");
    text += Row("B", "200000", "50000");
    ContextCalibration c;
    // The newest row decides the model, so the hundred rows of A are left out and one row is
    // counted.
    EXPECT_EQ(ApplyCalibrationRows(c, text), 1);
    EXPECT_EQ(c.m_model, "B");
    EXPECT_DOUBLE_EQ(c.bytesPerToken, 3.6);

    // 6 rows at ratio 4.0, then 64 at 4.2: fed whole, the first rows would
    // pin the ratio at 3.6; only the last 64 give 3.78.
    std::string seventy = Header();
    for (int i = 0; i < 70; ++i) seventy += Row("A", i < 6 ? "40000" : "42000", "10000");
    ContextCalibration s;
    // 3.78 is 5 % above 3.6, less than the 10 % a rise needs, so the first six rows would have
    // held the figure down.
    EXPECT_EQ(ApplyCalibrationRows(s, seventy), 64);
    EXPECT_NEAR(s.bytesPerToken, 3.78, 1e-9);

    // Skipped rows, elided rows and other column orders.
    std::string mixed = "prompt_tokens\televided\tmodel\treq_bytes\telided\n";
    // Columns are found by their header names: the model is third here but second in the rows made
    // by Row.
    mixed += "10000\tx\tM\t60000\t0\n";  // ratio 6.0 -> 5.4
    mixed += "0\tx\tM\t90000\t\n";       // no prompt tokens
    mixed += "10000\tx\tM\t90000z\t\n";  // letter after the digits
    mixed += "10000\tx\tM\t70000\t3\n";  // higher but drop-only: ignored
    mixed += "10000\tx\t\t30000\t\n";    // no model
    mixed += "short\n";
    ContextCalibration m;
    // The count includes the drop-only row, which was fed but changed nothing: 7.0 * 0.9 is cut to
    // 6.0, still 11 % above 5.4, so its elided count alone holds it back.
    EXPECT_EQ(ApplyCalibrationRows(m, mixed), 2);
    EXPECT_NEAR(m.bytesPerToken, 5.4, 1e-9);

    ContextCalibration untouched{"keep", 4.2, 1.0};
    EXPECT_EQ(ApplyCalibrationRows(untouched, Header()), 0);
    // Without the request size column no ratio can be formed, so the row is not used and the
    // record stays.
    EXPECT_EQ(ApplyCalibrationRows(untouched, "model\tprompt_tokens\nm\t5\n"), 0);
    EXPECT_EQ(untouched.m_model, "keep");
}

// Gives each test a temporary home with one conversation and its folder, and the path where the
// calibration log belongs. The folder cache is cleared before and after, so lookups do not carry
// over between tests.
class CalibrationFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearConversationFolderCache();
        m_path = m_home.Sub("conv/chat_0000beef.json");
        cvtest::WriteFile(m_path, "{\"messages\":[]}");
        ASSERT_TRUE(GetOrCreateConversationFolder(m_path, "calibrated"));
        m_tsv = JoinPath(GetConversationFolder(m_path), kCalibrationFileName);
    }
    void TearDown() override { ClearConversationFolderCache(); }

    // header, a sparse gap of `gap` bytes, then `tail`
    void WriteSparse(uint64_t gap, const std::string& tail) {
        const platform::UniqueFd fd(::open(m_tsv.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd.Valid());
        const std::string header = Header();
        ASSERT_EQ(::pwrite(fd.Get(), header.data(), header.size(), 0), static_cast<ssize_t>(header.size()));
        // Writing past the end leaves a hole that reads as zero bytes and takes almost no disk
        // space.
        const off_t at = static_cast<off_t>(header.size() + gap);
        ASSERT_EQ(::pwrite(fd.Get(), tail.data(), tail.size(), at), static_cast<ssize_t>(tail.size()));
    }

    cvtest::TempHome m_home;
    std::string m_path;
    std::string m_tsv;
};

TEST_F(CalibrationFileTest, LearnsAgainWhenTheConversationIsOpened) {
    std::string text = Header();
    text += Row("local.gguf", "120000", "30000");
    text += Row("local.gguf", "200000", "40000");  // ratio 5.0 -> 4.5, more than 10 % above 3.6
    cvtest::WriteFile(m_tsv, text);
    ChatHistory h;
    std::vector<std::string> models;
    // Loading the conversation has to replay the log by itself; the test does not call
    // LoadContextCalibration.
    ASSERT_TRUE(h.LoadFromFile(m_path, models));
    EXPECT_EQ(h.GetCalibration().m_model, "local.gguf");
    EXPECT_DOUBLE_EQ(h.GetCalibration().bytesPerToken, 4.5);
    EXPECT_DOUBLE_EQ(h.GetCalibration().BytesPerToken("local.gguf"), 4.5);
}

TEST_F(CalibrationFileTest, ReadsOnlyTheHeaderAndTheLastWindowOfAHugeFile) {
    // 16 GiB of holes: reading more than the header and the tail would not
    // finish in time.
    std::string tail = "partial-time\tX\t300000\t40000\t0\t0\t0\t0\r\n";  // cut by the window: skipped
    while (tail.size() < 65536 - 200) tail += Row("X", "90000", "0");     // unusable rows
    tail += Row("m", "100000", "25000");
    // Padding and tail come to 65546 bytes, so a 64 KiB window opens 10 bytes into the run of q.
    // That run joins the partial-time row into one line, which is dropped as the window's first.
    WriteSparse(16ull << 30, std::string(65536 - tail.size() + 10, 'q') + tail);
    ChatHistory h;
    h.SetFilePath(m_path);
    h.LoadContextCalibration();
    EXPECT_EQ(h.GetCalibration().m_model, "m");
    EXPECT_DOUBLE_EQ(h.GetCalibration().bytesPerToken, 3.6);
}

TEST_F(CalibrationFileTest, APartialFirstLineOfTheWindowIsNeverUsed) {
    // The window starts inside the only usable row, so nothing is learned.
    const std::string good = Row("evil", "300000", "40000");
    // The first 5 bytes of the row fall just before the window. What remains still splits into all
    // its columns with a valid ratio of 7.5, so it would be learned if the first line were not
    // skipped.
    std::string tail = good.substr(5);
    while (tail.size() < 65536) tail += Row("evil", "300000", "0");
    tail.resize(65536);
    tail.back() = '\n';
    WriteSparse(1 << 20, good.substr(0, 5) + tail);
    ChatHistory h;
    h.SetFilePath(m_path);
    ASSERT_TRUE(h.UpdateCalibration("kept", 500000, 100000, false));  // 5 bytes a token, believed as 4.5
    h.LoadContextCalibration();
    EXPECT_EQ(h.GetCalibration().m_model, "kept");
    EXPECT_DOUBLE_EQ(h.GetCalibration().bytesPerToken, 4.5);

    // Rows that were fed but all failed the limits replace the record.
    cvtest::WriteFile(m_tsv, Header() + Row("tiny", "100", "10"));
    // The row is complete, so it is replayed, but 100 bytes is far below the minimum. The record
    // ends up empty and the default of 3.0 applies again.
    h.LoadContextCalibration();
    EXPECT_EQ(h.GetCalibration().m_model, "");
    EXPECT_DOUBLE_EQ(h.GetCalibration().BytesPerToken("kept"), 3.0);

    // A header alone changes nothing.
    ASSERT_TRUE(h.UpdateCalibration("kept", 500000, 100000, false));
    cvtest::WriteFile(m_tsv, Header());
    h.LoadContextCalibration();
    EXPECT_EQ(h.GetCalibration().m_model, "kept");
}
