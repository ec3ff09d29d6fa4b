#pragma once

// The request builder sends a tool's picture only from the conversation
// folder, the tools' working folder or a folder the user granted
// (conversation/request_images.cpp). A picture viewed from anywhere else is
// copied into the conversation first, and the copy is what the model gets.

#include <cstdint>
#include <string>

struct ToolContext;

// The folders, as the tools know them, whose pictures go out as they are:
// the working folder, the conversation folder around a chat's "Workspace",
// and the granted write roots.
bool IsInsideRequestImageRoots(const std::string& path, const ToolContext& context);

// Where copies go: "Viewed Images" in the conversation folder, or in the
// working folder when that is not a chat's "Workspace". Empty without a
// working folder.
std::string ViewedImagesFolder(const ToolContext& context);

// Copies what `sourceFd` holds (read from its start, at most `maxBytes`)
// into ViewedImagesFolder under the leaf name, or the first free
// "stem_N.ext", created new with mode 0600: an existing file is never written
// over. A file there that already holds the same bytes is used again. The
// folder is held open and never reached through a link, so a copy cannot
// land outside the chat. True with the copy's path; false with a sentence
// saying why, leaving nothing behind.
bool CopyImageForModel(int sourceFd, const std::string& leafName, const ToolContext& context,
                       uint64_t maxBytes, std::string& copyPath, std::string& error);
