/*
 * Checks the helpers that prepare the text of a user message: trimming its start, putting the
 * session's date line before it, choosing a prompt for attachments sent without text, and cutting
 * a request body for the log. The time zone is set to UTC first, because the date line uses local
 * time.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "session/user_message_text.h"

TEST(UserMessageText, TrimContextAndDefaults) {
    EXPECT_EQ(LeftTrimMessageText("\n\r\t  hello \n"), "hello \n");
    EXPECT_EQ(LeftTrimMessageText(" \n\t"), "");

    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Monday 6 January 2025, 14:05 UTC.
    const std::string line = SessionContextLine(1736172300);
    EXPECT_EQ(line,
              "[Session context: current local date/time is Monday, January 06, 2025, 02:05 PM. Dates are "
              "m/d/yyyy. "
              "Trust this over any internal assumption about today's date.]");
    EXPECT_EQ(WithSessionContext("hi", 1736172300), line + "\n\nhi");

    EXPECT_EQ(DefaultAttachmentPrompt(1, true, false), "What is in this image?");
    EXPECT_EQ(DefaultAttachmentPrompt(2, true, false), "What is in these images?");
    EXPECT_EQ(DefaultAttachmentPrompt(2, true, true), "Please review these files.");
    EXPECT_EQ(DefaultAttachmentPrompt(1, false, false), "Please review this file.");

    EXPECT_EQ(RequestBodyForLog(std::string(2000, 'a')), std::string(2000, 'a'));
    std::string truncated(2000, 'a');
    truncated += "...(truncated)";
    // 2000 bytes pass whole; from 2001 on, the first 2000 are kept and the marker follows.
    EXPECT_EQ(RequestBodyForLog(std::string(2001, 'a')), truncated);
}
