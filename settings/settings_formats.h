#pragma once

// The settings dialog's number texts, without a window. C locale.

#include <string>

// "8k tokens" for a whole number of 1024s, else "6000 tokens".
std::string FormatContextTokens(int tokens);
// "512 B", "1.5 KB", "1.5 GB" (powers of 1024, up to TB); empty when the
// file is missing or its size cannot be read.
std::string FormatModelFileSize(const std::string& path);
// The model choice's entry: the display name, and two spaces and the size
// in brackets when the size can be read.
std::string ModelEntryText(const std::string& path);
// The same for a file listed from `folder`: a file directly in it is named
// without the configuration being read again for each entry.
std::string ModelEntryText(const std::string& path, const std::string& folder);
// "Found %zu model(s)".
std::string FoundModelsText(size_t count);
// "No .gguf files found in: " and the folder.
std::string NoModelsText(const std::string& folder);
// "No AI providers configured", "1 AI provider configured", "%zu AI providers configured".
std::string ProvidersSummaryText(size_t count);
