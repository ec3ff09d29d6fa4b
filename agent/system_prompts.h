#pragma once

// The agent system prompts for the in-text and the native tool protocol.

#include <string>

struct SystemPromptInputs {
    bool working_directory_is_default = true;
    std::string working_directory;
    std::string project_context;
    std::string skill_design;
    std::string tool_safety_summary;
};

std::string BuildXmlToolSystemPrompt(const SystemPromptInputs& inputs);
std::string BuildNativeToolSystemPrompt(const SystemPromptInputs& inputs);
