#pragma once

// The agent system prompts: the in-text one (tool-call blocks written into
// the reply) and the native one (function calls). The window fills the
// inputs for every request; the same inputs give the same bytes.

#include <string>

struct SystemPromptInputs {
    // The chat's working folder is its own "Workspace" (no /cd folder).
    bool isDefaultWorkspace = true;
    std::string workingDir;
    // Skills and active-project sections (ProjectContextCache); carries its
    // own leading line breaks, may be empty.
    std::string projectContext;
    // The Skill design session's block; empty when none is active.
    std::string skillDesignContext;
    // ToolRegistry::SafetySummary, inserted unchanged.
    std::string safetySummary;
};

std::string BuildXmlToolSystemPrompt(const SystemPromptInputs& inputs);
std::string BuildNativeToolSystemPrompt(const SystemPromptInputs& inputs);
// Appends the block that starts with the working-context heading
// (ModelService::kWorkingContextHeading); `withToolDirectories` adds the
// PowerShell and Python folder lines of the in-text prompt.
void AppendWorkingContextBlock(std::string& text, const SystemPromptInputs& inputs, bool withToolDirectories);
