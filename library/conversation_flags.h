#pragma once

// Pinning and archiving conversations: the flag is written into each
// conversation file; the window's own open conversation changes in memory
// and goes to disk with its next save.

#include <string>
#include <vector>

class ChatHistory;

enum class ConversationFlag { Pinned, Archived };

// Sets the flag on every path; `open` is the window's conversation (may be
// null). Returns how many conversations could not be read or written.
int SetConversationFlag(const std::vector<std::string>& paths, ConversationFlag flag, bool value, ChatHistory* open);
