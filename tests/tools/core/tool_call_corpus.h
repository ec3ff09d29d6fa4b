#pragma once

// Replies as models write them, each with what the finished-reply parser
// must make of it. No other reader of these formats exists, so this table is
// the reference that the parser test and the streaming detector's chunking
// test both hold the code to.

#include <string>
#include <vector>

struct CorpusReply {
    std::string label;
    std::string reply;
    bool hasCall = false;
    std::string name;
    std::string args;
    bool valid = false;
    // The call's error when has_call, else the message of the one error
    // entry; empty: no error at all.
    std::string message;
    std::string visible;
    // Error rows: the diagnostic preview the model is shown.
    std::string preview;
    // The streaming detector reports a block here that the finished-reply
    // parser skips as thinking: a closer before a later lone "</think>".
    bool streamReportsSkippedBlock = false;
};

const std::vector<CorpusReply>& ToolCallReplyCorpus();

// Installs the real tool catalogue, and files stand-ins for the tools the
// corpus names (read, reminder_list, reminder_cancel) only if the registry still lacks them,
// with the messages of the real validators. Call before reading the
// corpus' validity.
void EnsureCorpusTools();

// The texts every format message ends with.
extern const std::string kCorpusFormat;
