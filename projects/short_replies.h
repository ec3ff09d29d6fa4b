#pragma once

// Short typed replies that steer a Skill design: cancel, "draft this
// skill", or a yes to the model's offer to draft. Pure text logic.

#include <string>

// Trimmed, ASCII lower-cased, trailing "!,.:;?" removed, and the first of
// "please ", "can you ", "could you ", "would you " it starts with removed.
std::string NormalizeShortReply(const std::string& text);
bool IsCancelSkillSetupReply(const std::string& reply);
// One of the 26 phrases that ask to draft the Skill being designed.
bool IsSkillDraftCommand(const std::string& reply);
// An affirmative reply to an assistant message that offered to draft.
bool IsSkillDraftApproval(const std::string& reply, const std::string& lastAssistantText);
// The text cut in the middle with "\n... [middle truncated] ...\n" so it
// holds at most `maxBytes` bytes; cuts never split a UTF-8 character.
std::string TruncateMiddle(const std::string& text, size_t maxBytes);
