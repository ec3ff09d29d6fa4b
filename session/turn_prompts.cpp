/*
 * Puts together the system prompt text of a turn: a fixed addendum for plain chat, or a filled-in
 * prompt record handed to the builder that suits the turn's tool protocol.
 */
#include "session/turn_prompts.h"

#include "agent/system_prompts.h"
#include "session/turn_inputs.h"
#include "tools/core/tool_registry.h"

// The fixed part ends in a blank line, so the design block follows directly and an empty one adds
// nothing.
std::string ChatSystemPrompt(const std::string& skillDesign) {
    return std::string(
               "The latest user message begins with a [Session context: ...] line containing the current "
               "local date and time. Treat that as the present moment; never assume today's date from "
               "memory.\nTo connect an AI provider, the user opens Settings > Connections. API keys belong "
               "only in that dialog, never chat.\nCorvantis has persistent in-app reminders. In normal "
               "(non-agent) mode you cannot invoke the reminder tool yourself; if the user asks to set one, "
               "tell them to enable Agent mode, or they can use /reminder_create directly.\n\n") +
           skillDesign;
}

std::string AgentSystemPrompt(const TurnInputs& inputs, const std::string& skillDesign) {
    SystemPromptInputs prompt;
    prompt.isDefaultWorkspace = inputs.defaultWorkspace;
    prompt.workingDir = inputs.workingFolder;
    prompt.projectContext = inputs.projectContext;
    prompt.skillDesignContext = skillDesign;
    prompt.safetySummary = ToolRegistry::Instance().SafetySummary();
    // Only the native protocol gets the native prompt; a turn whose protocol is still unknown
    // takes the XML one.
    return inputs.toolProtocol == kToolProtocolNative ? BuildNativeToolSystemPrompt(prompt)
                                                      : BuildXmlToolSystemPrompt(prompt);
}
