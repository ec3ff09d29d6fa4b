/*
 * Builds a system prompt as one string by walking an ordered list of pieces and appending each in
 * turn: text run through the host facts, the tool names, the safety summary and the
 * working-context block. Both builders share this path and differ in their piece list and in the
 * flag that adds the PowerShell and Python folder lines.
 */
#include "agent/system_prompts.h"

#include "agent/host_facts.h"
#include "agent/system_prompt_text.h"
#include "app/working_context_heading.h"
#include "tools/core/tool_registry.h"

namespace {

std::string Assemble(const std::vector<PromptPiece>& pieces, const SystemPromptInputs& inputs,
                     bool withToolDirectories) {
    // Fetched once per prompt, so the text pieces are all filled from the same facts.
    const std::vector<HostFact> facts = LinuxHostFacts();
    std::string text;
    // Reserving 64 KiB up front spares repeated regrowth; a longer prompt still grows as needed.
    text.reserve(64 * 1024);
    for (const PromptPiece& piece : pieces) {
        switch (piece.kind) {
            case PromptPieceKind::Text:
                text += ApplyHostFacts(piece.text, facts);
                break;
            case PromptPieceKind::ToolNames:
                text += ToolRegistry::ToolNameList();
                break;
            case PromptPieceKind::SafetySummary:
                text += inputs.safetySummary;
                break;
            case PromptPieceKind::WorkingContext:
                AppendWorkingContextBlock(text, inputs, withToolDirectories);
                break;
        }
    }
    return text;
}

}  // namespace

void AppendWorkingContextBlock(std::string& text, const SystemPromptInputs& inputs,
                               bool withToolDirectories) {
    // The block brings its own blank line, so the piece before it need not end in one.
    text += "\n\n";
    text += kWorkingContextHeadingText;
    text += "\n";
    text += "Current working directory: " + inputs.workingDir;
    if (inputs.isDefaultWorkspace)
        text +=
            " (this conversation's workspace -- default location for new files in this chat; the user can "
            "change it per-conversation with /cd)";
    text += "\n";
    if (withToolDirectories) {
        text +=
            "PowerShell working directory: " + inputs.workingDir +
            " (each call is a fresh PowerShell process; variables and PowerShell cd do NOT persist between "
            "calls. Use /cd to change the conversation tool working directory.)\n";
        text += "Python helper working directory: " + inputs.workingDir + "\n";
    }
    // Both sections go in as they stand, with no separator; an empty one adds nothing.
    text += inputs.projectContext;
    text += inputs.skillDesignContext;
}

std::string BuildXmlToolSystemPrompt(const SystemPromptInputs& inputs) {
    return Assemble(XmlPromptPieces(), inputs, true);
}

std::string BuildNativeToolSystemPrompt(const SystemPromptInputs& inputs) {
    return Assemble(NativePromptPieces(), inputs, false);
}
