#pragma once

// The files a web fetch leaves behind: where they go ("Web Pages" beside
// the conversation's workspace), how they are named (a readable stem from
// the address with an FNV-1a-32 suffix, so names stay the same wherever the
// files travel), how they are written and the inspect report's layout.
//
// Each artifact is written to a temporary file inside the folder and renamed
// over its name: a failed write leaves the earlier file whole, and a link
// planted at an artifact's name is replaced rather than followed. The folder
// itself is created 0700 and opened without following a link.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tools/core/tool_context.h"

// The conversation's "Web Pages" when the working folder is a conversation's
// workspace; else "Web Pages" in the working folder; with no working folder,
// the shared workspace's "Web Pages". Creates nothing.
std::string GetWebPagesFolder(const ToolContext& context);

// `host` lower-cased and the path of the final address; the hash is taken
// over `pageUrl` (over host + path when that is empty). ASCII letters,
// digits, '-', '.' and '_' only; at most 85 bytes.
std::string MakeWebPageFileStem(const std::string& host, const std::string& path, const std::string& pageUrl);

uint32_t Fnv1a32(std::string_view bytes);
// 8 lower-case hexadecimal digits.
std::string FormatHex8(uint32_t value);
// con, prn, aux, nul, com1..com9, lpt1..lpt9 before the first '.', any case.
bool IsReservedDeviceName(const std::string& name);

// The name alone for an empty folder; "/" joins otherwise.
std::string JoinWebPath(const std::string& folder, const std::string& name);
// Trailing separators dropped, then everything before the last '/'; empty
// when there is none.
std::string WebParentFolder(const std::string& path);
// 0 for empty text, else 1 + the number of line feeds.
int32_t CountWebTextLines(std::string_view text);

// The card language of a saved text response by its extension: "text" for
// ".txt", "markdown" for ".md", else the extension without its dot.
std::string TextArtifactLanguage(const std::string& extension);

// The readable page: a head naming the title, address, status and type, the
// untrusted-content note, then the text. A first line of the text that only
// repeats the title (as a heading or plain) is left out: the head says it.
std::string BuildWebInspectReport(const std::string& pageUrl, uint32_t status, const std::string& contentType,
                                  const std::string& title, const std::string& text);

// Writes `bytes` as `folder`/`name` (folder made when missing). False with
// one sentence in `error`; the earlier file of that name is then untouched.
bool WriteWebArtifact(const std::string& folder, const std::string& name, std::string_view bytes,
                      std::string& error);

// Called with the artifact's name after its bytes went into the
// temporary file; true makes that write fail as a full disk would. Empty
// removes the hook.
void SetWebArtifactWriteFault(std::function<bool(const std::string& name)> fault);
