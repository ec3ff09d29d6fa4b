#pragma once

// view_image: the model names image files or folders; up to eight images are
// queued, each recognised by its first bytes, and reach the model's input
// right after the tool result (`toolImages`). The report lists exactly what
// was attached and what was skipped, and why. The application's own stores
// are never attached, and a picture outside the folders the request builder
// reads is first copied into the conversation (viewed_image_copy.h), so the
// report never promises pixels that would not arrive.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/core/tool_dispatch.h"

inline constexpr size_t kViewImageMaxImages = 8;
inline constexpr uint64_t kViewImageMaxBytes = 20971520;  // exactly this size is accepted
inline constexpr size_t kViewImageMaxPathEntries = 32;

// The path list: one path a line; a text without line breaks splits at ";".
// Each line is trimmed and loses one pair of surrounding quotes; empty lines
// go. Duplicates stay.
std::vector<std::string> SplitViewImageArgs(const std::string& args);

// png, jpg, jpeg, gif, bmp or webp after the last dot of the file name
// (compared without ASCII case); a dot in a folder name does not count.
bool IsSupportedImageExtension(const std::string& path);

// The MIME type the first bytes say (at most 12 are looked at), or "".
std::string ImageMimeTypeOfHead(std::string_view head);
// The same for a file; "" when it cannot be opened or is not an image.
std::string ImageMimeType(const std::string& path);

DispatchOutcome ExecuteViewImageTool(const ToolInvocation& call, const ToolContext& context,
                                     const DispatchDeps& deps);
bool ValidateViewImageArgs(const std::string& args, std::string& error);
