// The window's worded texts that are built from figures.

#include <gtest/gtest.h>

#include "frame/window_command_texts.h"

TEST(WindowTexts, TheStopQuestionShowsMinutesAndTwoDigitSeconds) {
    struct Case {
        long long seconds;
        const char* shown;
    };
    const Case cases[] = {{121, "2:01"}, {130, "2:10"}, {600, "10:00"}, {3725, "62:05"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const std::string question = LongRunningStopQuestion(c.seconds);
        EXPECT_EQ(
            question.rfind(std::string("A tool has been running for ") + c.shown + ". Stop this tool", 0), 0u)
            << question;
    }
}
