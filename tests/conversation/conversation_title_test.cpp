/*
 * Pins how the text of a request becomes a conversation title. A table runs whole messages through
 * the title function, and the second test calls the single steps alone: session blocks, greetings,
 * video ids and clamping. The last test builds up one history, so each of its checks depends on
 * the messages and titles set before it.
 */
#include <gtest/gtest.h>

#include "conversation/chat_history.h"
#include "conversation/conversation_title.h"

TEST(ConversationTitle, MessagesGiveTheseTitles) {
    const std::string hundred(100, 'x');
    std::string split(60, 'a');  // byte 62 is the second byte of "é"
    split += "\xc3\xa9 tail";
    // A greeting is dropped only when enough is left: "there" stands alone, while "hey you" and
    // "hi, okay" stay whole. A video id has 11 characters, so the ten of AbCdEfGhIj leave the
    // message as it is. The 100 x's become 61 and three dots, 64 in all; the split text falls back
    // to 60 so that "é" is not halved.
    const struct {
        std::string message;
        std::string title;
    } kRows[] = {
        {"Hello, can you check my essay?", "can you check my essay?"},
        {"hey you", "hey you"},
        {"Hi there", "there"},
        {"hi, okay", "hi, okay"},
        {"hello", "hello"},
        {"  \"  'quoted twice'  \"  ", "quoted twice"},
        {"\"plain quotes\"", "plain quotes"},
        {"summarize https://youtu.be/AbCdEfGhIjK please", "YouTube summary AbCdEfGhIjK"},
        {"write a transcript of youtube.com/watch?v=AbCdEfGhIj_-x", "YouTube transcript AbCdEfGhIj_"},
        {"look at https://www.youtube.com/shorts/ZZZZZZZZZZZ", "YouTube video ZZZZZZZZZZZ"},
        {"see youtube.com/embed/abcdefghijk", "YouTube video abcdefghijk"},
        {"summarize https://youtu.be/AbCdEfGhIj", "summarize https://youtu.be/AbCdEfGhIj"},
        {"Please update project.md with the new goals", "Update PROJECT.md"},
        {"pip install -r requirements.txt fails", "Update project requirements"},
        {hundred, std::string(61, 'x').append("...")},
        {split, std::string(60, 'a').append("...")},
        {"line one\n\tline\r\ntwo", "line one line two"},
        {"[Session context: today]\n\nwhat next", "what next"},
        {"[Session context: today] what next", "what next"},
        {"   \t\n  ", ""},
        {"[Session context: only a block]\n\n", ""},
    };
    for (const auto& row : kRows) EXPECT_EQ(SpecialTitleForRequest(row.message), row.title) << row.message;
}

TEST(ConversationTitle, Helpers) {
    EXPECT_EQ(StripSessionContext("[Session context: no end"), "[Session context: no end");
    EXPECT_EQ(StripLeadingGreeting("hello. there you"), "there you");
    EXPECT_EQ(ReadVideoIdAt("/=/abcdefghijklmn", 0), "abcdefghijk");
    EXPECT_EQ(ReadVideoIdAt("abc", 0), "");
    // What follows the first link is too short for an id, so the search goes on to the next link
    // and finds v behind another parameter.
    EXPECT_EQ(FindVideoLinkId("youtu.be/short youtube.com/watch?x=1&v=AbCdEfGhIjK"), "AbCdEfGhIjK");
    EXPECT_EQ(ClampTitle(""), "Untitled conversation");
    EXPECT_EQ(ClampTitle(std::string(64, 'b')), std::string(64, 'b'));
    EXPECT_EQ(VideoLinkTitle("as a text file", "id"), "YouTube transcript id");
}

TEST(ConversationTitle, DerivedAndEffectiveTitles) {
    ChatHistory h;
    EXPECT_EQ(h.DeriveTitleFromFirstUserMessage(), "Untitled conversation");
    h.AppendAssistantMessage("I am the assistant", "m");
    // Nothing is left of this message without its session block, so the title comes from the next
    // user message.
    h.AppendUserMessage("[Session context: x]\n\n", "", {});
    h.AppendUserMessage("Trip to the coast", "", {});
    EXPECT_EQ(h.DeriveTitleFromFirstUserMessage(), "Trip to the coast");
    EXPECT_EQ(h.EffectiveTitle(), "Trip to the coast");
    h.SetTitle("Trip plans");
    EXPECT_EQ(h.EffectiveTitle(), "Trip plans");
    // A stored title that is only a session block counts as none: the derived title takes over,
    // while GetTitle still returns the stored text.
    h.SetTitle("[Session context: stale]");
    EXPECT_EQ(h.EffectiveTitle(), "Trip to the coast");
    EXPECT_EQ(h.GetTitle(), "[Session context: stale]");
}
