/*
 * Checks the functions that turn typed chat text into commands: matching a command word, reading
 * an approval reply, and parsing the arguments of reminder, step-cap and thinking commands. The
 * tests pass strings to free functions and compare the returned values, mostly row by row from a
 * table. They share no fixture or state, so their order does not matter. Table checks stream the
 * input text on failure, which tells you the row.
 */
#include <gtest/gtest.h>

#include "frame/slash_commands.h"

#include <utility>
#include <vector>

TEST(SlashCommands, CommandWordNeedsSeparatorOrEnd) {
    struct Case {
        const char* text;
        const char* word;
        bool match;
        const char* argument;
    };
    // One separator ends the word, and what follows is handed on untrimmed: "/think\thigh " yields
    // "high " with its last blank, so trimming is left to whoever parses the argument. A blank
    // before the slash already prevents a match.
    const Case cases[] = {
        {"/think", "/think", true, ""},
        {"/think high", "/think", true, "high"},
        {"/think\thigh ", "/think", true, "high "},
        {"/think\n", "/think", true, ""},
        {"/thinking", "/think", false, ""},
        {"/thin", "/think", false, ""},
        {" /think", "/think", false, ""},
    };
    for (const Case& c : cases) {
        // The preset text proves that a match without an argument clears the output: "/think" has
        // to turn "unchanged" into "". After a mismatch the output is not compared, so this test
        // promises nothing about it.
        std::string argument = "unchanged";
        EXPECT_EQ(MatchCommandWord(c.text, c.word, &argument), c.match) << c.text;
        if (c.match) {
            EXPECT_EQ(argument, c.argument) << c.text;
        }
    }
}

TEST(SlashCommands, ApprovalRepliesAreNormalisedAndExact) {
    struct Case {
        const char* text;
        ApprovalReply reply;
    };
    // The whole normalised text has to equal a known phrase. "  APPROVE \n" becomes "approve" and
    // matches, while "approve it" gives None although it begins with a known reply.
    const Case cases[] = {
        {"  APPROVE \n", ApprovalReply::ApproveForChat},
        {"approve    once", ApprovalReply::ApproveOnce},
        {"Allow\tOnce", ApprovalReply::ApproveOnce},
        {"just once", ApprovalReply::ApproveOnce},
        {"/approve once", ApprovalReply::ApproveOnce},
        {"run it", ApprovalReply::ApproveForChat},
        {"/trust chat", ApprovalReply::ApproveForChat},
        {"approve conversation", ApprovalReply::ApproveForChat},
        {"no", ApprovalReply::Deny},
        {"Cancel", ApprovalReply::Deny},
        {"/deny", ApprovalReply::Deny},
        {"nope", ApprovalReply::None},
        {"approve it", ApprovalReply::None},
        {"", ApprovalReply::None},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseApprovalReply(c.text), c.reply) << c.text;
    // Blanks at both ends disappear and the inner run "\r\n\t" shrinks to a single space, which is
    // why "Allow\tOnce" above can equal "allow once".
    EXPECT_EQ(NormalizeReplyText(" A  b\r\n\tC "), "a b c");
}

TEST(SlashCommands, EveryApprovalReplyOfTheTableAndNothingElse) {
    // Only phrases containing "once" give the one-time approval. A bare "approve" or "allow" gives
    // ApproveForChat, so moving a phrase between rows changes how much a short answer permits.
    const std::pair<ApprovalReply, std::vector<const char*>> table[] = {
        {ApprovalReply::ApproveOnce, {"/approve once", "approve once", "allow once", "just once"}},
        {ApprovalReply::ApproveForChat,
         {"/approve", "approve", "allow", "run it", "go ahead", "/approve always", "/approve all",
          "/approve chat", "/trust chat", "approve always", "approve all", "approve chat",
          "approve conversation", "allow always", "trust chat"}},
        {ApprovalReply::Deny, {"/deny", "deny", "cancel", "no"}},
    };
    for (const auto& [reply, texts] : table)
        for (const char* text : texts) {
            EXPECT_EQ(ParseApprovalReply(text), reply) << text;
            // Capitals and surrounding blanks do not matter; inner words stay exact.
            std::string upper = std::string("\t ") + text + " \r\n";
            // Shifts only ASCII letters, so the slash and the blanks pass through: "/approve once"
            // is sent as "\t /APPROVE ONCE \r\n".
            for (char& c : upper)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            EXPECT_EQ(ParseApprovalReply(upper), reply) << upper;
        }
    // Near misses stay drafts: the window says approval is still pending.
    for (const char* text :
         {"maybe", "yes", "approve!", "go  ahead now", "/approveonce", "allow-once", "denied"})
        EXPECT_EQ(ParseApprovalReply(text), ApprovalReply::None) << text;
}

TEST(SlashCommands, ReminderCommands) {
    ReminderSlashCommand list = ParseReminderSlashCommand("/reminder_list");
    EXPECT_TRUE(list.recognised);
    EXPECT_EQ(list.toolName, "reminder_list");
    EXPECT_EQ(list.arguments, "");
    // The tool name is the command word without its slash. The arguments lose their outer blanks,
    // but the colon and inner spaces survive for the tool to read.
    ReminderSlashCommand create = ParseReminderSlashCommand("/reminder_create  in 5 minutes: tea \n");
    EXPECT_TRUE(create.recognised);
    EXPECT_EQ(create.toolName, "reminder_create");
    EXPECT_EQ(create.arguments, "in 5 minutes: tea");
    // "/reminder_listing" begins with a known command but goes on with letters, so a plain prefix
    // comparison would wrongly accept it. The next line shows that the slash is required too.
    EXPECT_FALSE(ParseReminderSlashCommand("/reminder_listing").recognised);
    EXPECT_FALSE(ParseReminderSlashCommand("reminder_list").recognised);
    EXPECT_TRUE(ParseReminderSlashCommand("/reminder_cancel r1").recognised);
}

TEST(SlashCommands, AgentStepsArgument) {
    using Kind = AgentStepsCommand::Kind;
    struct Case {
        const char* argument;
        Kind kind;
        long long requested;
        int cap;
    };
    // The cap is held between 4 and 60 while requested keeps the typed number, so "3" gives 3 and
    // 4, and "61" gives 61 and 60. The requested number has a ceiling as well: "999999" is
    // reported as 100000. Leading zeros do not mean octal, so "00012" is 12.
    const Case cases[] = {
        {"", Kind::Show, 0, 0},       {"  \t", Kind::Show, 0, 0}, {"0", Kind::Usage, 0, 0},
        {"10x", Kind::Usage, 0, 0},   {"-5", Kind::Usage, 0, 0},  {"3", Kind::Set, 3, 4},
        {" 40 ", Kind::Set, 40, 40},  {"61", Kind::Set, 61, 60},  {"999999", Kind::Set, 100000, 60},
        {"00012", Kind::Set, 12, 12},
    };
    for (const Case& c : cases) {
        AgentStepsCommand command = ParseAgentStepsArgument(c.argument);
        EXPECT_EQ(command.kind, c.kind) << c.argument;
        // The zeros in the Show and Usage rows are fillers; both numbers are compared for Set
        // alone.
        if (c.kind == Kind::Set) {
            EXPECT_EQ(command.requested, c.requested) << c.argument;
            EXPECT_EQ(command.cap, c.cap) << c.argument;
        }
    }
}

TEST(SlashCommands, ThinkArgumentAndLevelNames) {
    // Negative results are not levels: -1 means no argument and -2 an unknown word. Levels run
    // from 0 to 5 but are no scale of strength, since "on" is 1 and "off" is 2.
    EXPECT_EQ(ParseThinkArgument(""), -1);
    EXPECT_EQ(ParseThinkArgument("HIGH"), 5);
    EXPECT_EQ(ParseThinkArgument("  low  "), 3);
    EXPECT_EQ(ParseThinkArgument("auto"), 0);
    EXPECT_EQ(ParseThinkArgument("on"), 1);
    EXPECT_EQ(ParseThinkArgument("off"), 2);
    EXPECT_EQ(ParseThinkArgument("medium"), 4);
    EXPECT_EQ(ParseThinkArgument("max"), -2);
    EXPECT_EQ(ThinkingLevelTitle(0), "Auto");
    EXPECT_EQ(ThinkingLevelTitle(5), "High");
    EXPECT_STREQ(ThinkingLevelName(2), "off");
}
