#pragma once

// Texts that name a presented file on its box in the transcript: display
// name, extension, kind checks, size, type label, box title and description
// line; plus the monospace style of the boxes and tool blocks.

#include <cstdint>
#include <string>

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/richtext/richtextbuffer.h>

#include "tools/core/presented_file.h"
#include "widgets/transcript_style.h"

// The display name; else the file-name part of the disk path; else "file".
std::string PresentedFileDisplayName(const PresentedFile& file);
// Lower-cased text after the last '.' of the display name ("" for none and
// for names such as ".bashrc" whose only dot leads).
std::string PresentedFileExtension(const PresentedFile& file);
bool IsCodeOrTextFile(const PresentedFile& file);
bool IsMarkdownFile(const PresentedFile& file);
// "512 B", "1.5 KB", "20 KB", "2.4 MB" (C locale).
std::string FormatPresentedFileSize(uint64_t bytes);
// "Python script", "Word document", "<tag> file", ... (sentence case).
std::string FileTypeLabel(const PresentedFile& file);
// "Python Script", "Word Document", "Code File", ... (title case).
std::string FileKindTitle(const PresentedFile& file);
// The type label, then "  •  " and the line count or the size when known.
std::string FileMetaLine(const PresentedFile& file);

// Attribute of the boxes' and tool blocks' monospace lines: face "Consolas",
// the point size and style given, weight left unset.
wxRichTextAttr MakeMonospaceAttr(const wxColour& colour, int pointSize, wxFontStyle style);
// The same as a transcript run style (the writer substitutes an installed
// monospace face when "Consolas" is missing).
RunStyle ToolMonoStyle(const wxColour& colour, bool italic = false);
