#pragma once

// The heading of the working-context block that ends every agent system
// prompt. Everything before it stays the same between requests of a chat,
// so the prompt prewarm treats the text up to it as the stable prefix.
inline constexpr const char* kWorkingContextHeadingText = "WORKING CONTEXT (this conversation)";
