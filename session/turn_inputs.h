#pragma once

// What one request of a chat turn is built from, asked of the window once
// when the turn starts and kept until it ends: a Settings change or a model
// switch during the turn applies to the next one.

#include <string>

#include "app/chat_target.h"
#include "conversation/context_budget.h"

struct TurnInputs {
    ChatTarget target;
    // The conversation's model id, as the request and the labels name it.
    std::string modelId;
    bool agentMode = false;
    ToolProtocol toolProtocol = kToolProtocolUnknown;
    int contextBudgetTokens = kDefaultContextTokens;
    int stepCap = 40;
    // No switch in progress and the conversation's model is the one served.
    bool modelReady = true;
    // The window is busy with something of its own (a benchmark, a
    // conversation opening).
    bool windowBusy = false;
    // The Skills and active-project text that ends an agent prompt (asked
    // only in agent mode); carries its own leading line breaks.
    std::string projectContext;
    // The session's own: the chat's /cd folder, else its "Workspace".
    std::string workingFolder;
    bool defaultWorkspace = true;
};
