#include "app/app_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <Poco/Logger.h>

#include "app/app_folders.h"
#include "app/app_state.h"
#include "tests/support/temp_home.h"

namespace {

std::string LogPath() {
    return GetLogsDir() + "/corvantis.log";
}

}  // namespace

TEST(AppLog, OpeningLineFollowsThePatternAndDebugIsDropped) {
    cvtest::TempHome home;
    {
        AppState state;
        ASSERT_TRUE(state.Initialize());
        ASSERT_NE(state.Logger(), nullptr);
        state.Logger()->debug("Window state saved");
        state.Logger()->warning("area: a warning");
    }
    const std::string text = cvtest::ReadFile(LogPath());
    const std::string time = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6} Corvantis: )";
    EXPECT_TRUE(std::regex_search(text, std::regex("^" + time + "Corvantis log opened: " + LogPath() + "\n")))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(time + "Application started - Model: , API: "
                                                          "http://127\\.0\\.0\\.1:8384, Theme: nord\n")));
    EXPECT_TRUE(std::regex_search(text, std::regex(time + "area: a warning\n")));
    EXPECT_EQ(text.find("Window state saved"), std::string::npos);
    // The destructor writes the last line.
    const std::string last = "Application shutting down\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

TEST(AppLog, RotatesAtFiveMegabytesAndKeepsThreeArchives) {
    cvtest::TempDir dir;
    const std::string path = dir.Sub("corvantis.log");
    Poco::Logger* logger = BuildAppLogger(path);
    ASSERT_NE(logger, nullptr);
    const std::string payload(1000, 'x');
    // About 4.4 rotations' worth of numbered lines, written within a second or two.
    const int lines = (22 * 1024 * 1024) / 1040;
    for (int i = 0; i < lines; ++i) logger->information("line " + std::to_string(i) + " " + payload);
    EXPECT_TRUE(cvtest::Exists(path));
    EXPECT_TRUE(cvtest::Exists(path + ".0"));
    EXPECT_TRUE(cvtest::Exists(path + ".1"));
    EXPECT_TRUE(cvtest::Exists(path + ".2"));
    EXPECT_FALSE(cvtest::Exists(path + ".3"));
    // ".0" is the newest archive, ".2" the oldest kept one: their first lines
    // count down, so no newer archive was dropped in favour of an older one.
    auto firstLine = [](const std::string& file) {
        const std::string text = cvtest::ReadFile(file);
        const size_t at = text.find(": line ");
        return at == std::string::npos ? -1 : std::stoi(text.substr(at + 7));
    };
    EXPECT_GT(firstLine(path), firstLine(path + ".0"));
    EXPECT_GT(firstLine(path + ".0"), firstLine(path + ".1"));
    EXPECT_GT(firstLine(path + ".1"), firstLine(path + ".2"));
    EXPECT_GT(firstLine(path + ".2"), 0);  // the first archive was purged
    // Every archive stopped at the size limit (one line of slack).
    const std::string archive = cvtest::ReadFile(path + ".0");
    EXPECT_GE(archive.size(), 5u * 1024 * 1024);
    EXPECT_LT(archive.size(), 5u * 1024 * 1024 + 2048);
}

TEST(AppLog, UnusableLogsFolderLeavesTheAppWithoutFileLog) {
    cvtest::TempHome home;
    // A regular file where the logs folder belongs: no folder can be made,
    // even for root, which ignores permission bits.
    cvtest::WriteFile(GetLogsDir(), "not a folder");
    testing::internal::CaptureStderr();
    AppState state;
    const bool ok = state.Initialize();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok);
    EXPECT_EQ(state.Logger(), nullptr);
    EXPECT_EQ(
        err,
        "Corvantis: file logger unavailable (log file locked or logs dir not writable); continuing without "
        "file logging.\n");
    // Everything else still works without a log.
    state.SetChatFontSize(20);
    state.SaveSettings();
    AppState loaded;
    loaded.LoadSettings();
    EXPECT_EQ(loaded.Settings().chatFontSize, 20);
}

TEST(AppLog, WriteFailuresNeverReachTheCaller) {
    // Every write to /dev/full fails with ENOSPC; the line is lost quietly.
    Poco::Logger* logger = BuildAppLogger("/dev/full");
    ASSERT_NE(logger, nullptr);
    EXPECT_NO_THROW(logger->information("lost line"));
    EXPECT_NO_THROW(logger->error("another lost line"));
}
