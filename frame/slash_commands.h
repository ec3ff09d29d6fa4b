#pragma once

// Parsing of the window's typed commands and typed approval replies. Pure
// text logic: the slash command handler and the send controller decide what
// each result does.

#include <string>

// Approval reply classes of a typed answer to a pending tool approval.
enum class ApprovalReply : int { None = 0, ApproveOnce = 1, ApproveForChat = 2, Deny = 3 };

struct ReminderSlashCommand {
    bool recognised = false;
    std::string toolName;
    std::string arguments;
};

// Text after a command word and one separator (space, tab, LF, CR); false
// when the text does not start with the word or continues with anything
// else right after it ("/thinking" is not "/think").
bool MatchCommandWord(const std::string& text, const std::string& word, std::string* argument);

// Trimmed, A-Z lowered, white-space runs collapsed to one space.
std::string NormalizeReplyText(const std::string& text);
ApprovalReply ParseApprovalReply(const std::string& text);
ReminderSlashCommand ParseReminderSlashCommand(const std::string& text);

// "/agent_steps" argument.
struct AgentStepsCommand {
    enum class Kind { Show, Usage, Set } kind = Kind::Show;
    long long requested = 0;  // read value, capped at 100000 while reading
    int cap = 0;              // requested clamped to 4..60
};
AgentStepsCommand ParseAgentStepsArgument(const std::string& argument);
int ClampAgentSteps(long long value);

// "/think" argument: the level (0 auto, 1 on, 2 off, 3 low, 4 medium,
// 5 high), -1 for an empty argument, -2 for anything else.
int ParseThinkArgument(const std::string& argument);
// "auto", "on", "off", "low", "medium", "high"; "auto" for unknown values.
const char* ThinkingLevelName(int level);
// The same with its first letter upper-cased ("Auto", "High").
std::string ThinkingLevelTitle(int level);
