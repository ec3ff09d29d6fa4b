// The window's worded texts that are built from figures.

#include <gtest/gtest.h>

#include "frame/conversation_texts.h"
#include "frame/header_texts.h"
#include "frame/model_texts.h"
#include "frame/slash_command_texts.h"
#include "frame/window_command_texts.h"

TEST(WindowTexts, TheStopQuestionShowsMinutesAndTwoDigitSeconds) {
    struct Case {
        long long seconds;
        const char* shown;
    };
    // Minutes do not roll over into hours: 3725 seconds are 62 * 60 + 5 and show as "62:05".
    // Seconds below ten get a leading zero, as in "2:01" for 121.
    const Case cases[] = {{121, "2:01"}, {130, "2:10"}, {600, "10:00"}, {3725, "62:05"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const std::string question = LongRunningStopQuestion(c.seconds);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test and the rest of the question may be reworded freely.
        EXPECT_EQ(
            question.rfind(std::string("A tool has been running for ") + c.shown + ". Stop this tool", 0), 0u)
            << question;
    }
}

TEST(WindowTexts, CountedSentencesAgreeWithTheirNumbers) {
    struct Case {
        std::string text;
        const char* expected;
    };
    // Noun, verb and pronoun all follow the count, and zero updates get a sentence of their own.
    // For the step cap the first number is the one applied and the second the one asked for; the
    // note about clamping appears when they differ, as with 60 and 500.
    const Case cases[] = {
        {FlagSkippedText(0, 1),
         "No conversations were changed. 1 conversation was skipped because it is open elsewhere or "
         "unreadable."},
        {FlagSkippedText(2, 3),
         "2 conversations were updated. 3 conversations were skipped because they are open elsewhere or "
         "unreadable."},
        {DeleteSkippedOpenText(1), "1 conversation was skipped because it is open in another window."},
        {DeleteSkippedOpenText(4), "4 conversations were skipped because they are open in another window."},
        {DeleteFailedText(2, 5), "Failed to delete 2 of 5 files."},
        {AgentStepsSetText(12, 12), "Agent tool-step cap set to 12 steps per turn."},
        {AgentStepsSetText(60, 500),
         "Agent tool-step cap set to 60 steps per turn. (Requested 500 was clamped to the supported 4-60 "
         "range.)"},
        {LoadingModelLine("Beta", true), "Loading Beta..."},
        {ThinkingSetText("low", false),
         "Thinking set to low for this conversation. Applies to the next message."},
    };
    // One side is a std::string, so the characters are compared and not the addresses.
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}
