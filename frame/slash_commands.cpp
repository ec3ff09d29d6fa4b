/*
 * Turns typed text into command arguments, approval replies and thinking levels. MatchCommandWord
 * splits a command word from its argument, and the argument parsers then trim and interpret what
 * is left. Nothing here keeps state or acts on a result; bad input comes back as a Usage kind, a
 * None reply or a negative number. The level numbers are written out in both ParseThinkArgument
 * and ThinkingLevelName, so the two must agree.
 */
#include "frame/slash_commands.h"

#include <algorithm>

#include "app/path_helpers.h"
#include "tools/core/tool_registry.h"

namespace {

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

bool MatchCommandWord(const std::string& text, const std::string& word, std::string* argument) {
    // Text shorter than the word also compares unequal here, so the index below stays inside the
    // string.
    if (text.compare(0, word.size(), word) != 0) return false;
    if (text.size() == word.size()) {
        if (argument) argument->clear();
        return true;
    }
    if (!IsSeparator(text[word.size()])) return false;
    // Only one separator is dropped: "/cd  src" with two spaces yields " src", and further
    // trimming is up to the caller.
    if (argument) *argument = text.substr(word.size() + 1);
    return true;
}

// A run of separators is only remembered, and one space is written when the next character
// arrives. "Approve \n Once" becomes "approve once".
std::string NormalizeReplyText(const std::string& text) {
    const std::string trimmed = ToLowerCopy(TrimToolCallText(text));
    std::string out;
    out.reserve(trimmed.size());
    bool inSpace = false;
    for (char c : trimmed) {
        if (IsSeparator(c)) {
            inSpace = true;
            continue;
        }
        if (inSpace && !out.empty()) out += ' ';
        inSpace = false;
        out += c;
    }
    return out;
}

// The whole normalised reply has to equal a phrase, so "no thanks" is None rather than Deny. Plain
// "approve" covers the chat; a single approval needs one of the "once" phrases.
ApprovalReply ParseApprovalReply(const std::string& text) {
    static const char* const kOnce[] = {"/approve once", "approve once", "allow once", "just once"};
    static const char* const kChat[] = {"/approve",
                                        "approve",
                                        "allow",
                                        "run it",
                                        "go ahead",
                                        "/approve always",
                                        "/approve all",
                                        "/approve chat",
                                        "/trust chat",
                                        "approve always",
                                        "approve all",
                                        "approve chat",
                                        "approve conversation",
                                        "allow always",
                                        "trust chat"};
    static const char* const kDeny[] = {"/deny", "deny", "cancel", "no"};
    const std::string reply = NormalizeReplyText(text);
    for (const char* p : kOnce)
        if (reply == p) return ApprovalReply::ApproveOnce;
    for (const char* p : kChat)
        if (reply == p) return ApprovalReply::ApproveForChat;
    for (const char* p : kDeny)
        if (reply == p) return ApprovalReply::Deny;
    return ApprovalReply::None;
}

// The rows pair the typed word with the tool name. Without a match `recognised` stays false and
// both strings stay empty.
ReminderSlashCommand ParseReminderSlashCommand(const std::string& text) {
    static const std::pair<const char*, const char*> kRows[] = {
        {"/reminder_create", "reminder_create"},
        {"/reminder_list", "reminder_list"},
        {"/reminder_cancel", "reminder_cancel"},
    };
    ReminderSlashCommand result;
    if (text.empty() || text[0] != '/') return result;
    for (const auto& row : kRows) {
        std::string argument;
        if (!MatchCommandWord(text, row.first, &argument)) continue;
        result.recognised = true;
        result.toolName = row.second;
        result.arguments = TrimToolCallText(argument);
        return result;
    }
    return result;
}

// Takes a long long so that the value is brought into range before it is narrowed to int.
int ClampAgentSteps(long long value) {
    return static_cast<int>(std::clamp<long long>(value, 4, 60));
}

AgentStepsCommand ParseAgentStepsArgument(const std::string& argument) {
    AgentStepsCommand command;
    const std::string value = TrimToolCallText(argument);
    // The default kind is Show, so a bare "/agent_steps" reports the cap.
    if (value.empty()) return command;
    // Signs and decimal points are not digits, so "-5" and "1.5" get the usage answer.
    const bool digits = std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) {
        command.kind = AgentStepsCommand::Kind::Usage;
        return command;
    }
    long long n = 0;
    for (char c : value) {
        n = n * 10 + (c - '0');
        // Stopping at 100000 keeps a very long digit string from overflowing `n`; it would be
        // clamped to 60 anyway.
        if (n > 100000) {
            n = 100000;
            break;
        }
    }
    // Zero, also typed as "000", is a usage error, while 3 is accepted and raised to 4.
    if (n == 0) {
        command.kind = AgentStepsCommand::Kind::Usage;
        return command;
    }
    command.kind = AgentStepsCommand::Kind::Set;
    command.requested = n;
    command.cap = ClampAgentSteps(n);
    return command;
}

int ParseThinkArgument(const std::string& argument) {
    const std::string value = ToLowerCopy(TrimToolCallText(argument));
    if (value.empty()) return -1;
    static const std::pair<const char*, int> kLevels[] = {{"on", 1},  {"off", 2},    {"auto", 0},
                                                          {"low", 3}, {"medium", 4}, {"high", 5}};
    for (const auto& level : kLevels)
        if (value == level.first) return level.second;
    return -2;
}

const char* ThinkingLevelName(int level) {
    switch (level) {
        case 1:
            return "on";
        case 2:
            return "off";
        case 3:
            return "low";
        case 4:
            return "medium";
        case 5:
            return "high";
        default:
            return "auto";
    }
}

// The arithmetic needs a lower-case ASCII first letter, which every name from ThinkingLevelName
// has: "high" becomes "High".
std::string ThinkingLevelTitle(int level) {
    std::string name = ThinkingLevelName(level);
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}
