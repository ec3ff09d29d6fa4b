#pragma once

// The fixed text of the two agent system prompts, as lists of pieces in
// their Windows reference wording. The builders (system_prompts.cpp) put the
// Linux host facts in (host_facts.h) and the per-request values at the
// marked places. The same inputs always give the same bytes, so a served
// model can reuse its cached prompt prefix.

#include <string>
#include <vector>

enum class PromptPieceKind {
    Text,            // fixed text, host facts applied
    ToolNames,       // ToolRegistry::ToolNameList
    SafetySummary,   // SystemPromptInputs::safetySummary, unchanged
    WorkingContext,  // the working-context block, always last
};

struct PromptPiece {
    PromptPieceKind kind = PromptPieceKind::Text;
    std::string text;
};

const std::vector<PromptPiece>& XmlPromptPieces();
const std::vector<PromptPiece>& NativePromptPieces();
