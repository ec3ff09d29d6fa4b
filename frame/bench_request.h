#pragma once

// What a benchmark sends and where it writes: the fixed prompt, the request
// body of one run (patched with the sampling fields for llama-server), the
// result file's name and its rows.

#include <string>

#include "app/chat_target.h"
#include "conversation/think_level.h"

// 30 numbered reference lines (240 with `longPrompt`) and the story request.
std::string BuildBenchPrompt(bool longPrompt);

// A throwaway conversation holding only the prompt, built into a streamed
// body; for a local target patched by PatchLocalBenchBody.
std::string BuildBenchRequestBody(const ChatTarget& target, const std::string& modelId, ThinkLevel thinkLevel,
                                  const std::string& prompt, int maxTokens, bool cold);
// Sets "max_tokens", "ignore_eos", "temperature", "seed" and "cache_prompt";
// a body that is not a JSON object comes back unchanged.
std::string PatchLocalBenchBody(const std::string& body, int maxTokens, bool cold);

// ASCII letters, digits, "-", "." and "_" kept, the rest "-", at most 60
// characters; "model" when nothing is left.
std::string BenchModelSlug(const std::string& modelName);
// Local time "%Y-%m-%d_%H%M%S".
std::string BenchTimeStamp();
std::string BenchResultFileName(const std::string& timeStamp, const std::string& modelName);
// A model id's file name without folder and extension.
std::string BenchModelNameFromId(const std::string& modelId);

// Appends one row and "\n"; the header first when the file did not exist.
// False when the file could not be written (the row is lost, nothing else).
bool AppendBenchTsvLine(const std::string& path, const std::string& row);
