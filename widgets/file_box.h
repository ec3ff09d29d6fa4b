#pragma once

// The box a presented file gets in the transcript, as text: a titled frame
// of box-drawing characters around the file's name and description, and a
// line of clickable actions. No window is involved here.

#include <string>
#include <vector>

#include "tools/core/presented_file.h"

enum class FileAction { SaveAs = 0, Open = 1, OpenFolder = 2 };

// "[Open]" for a file on disk that is not code or text (markdown excepted)
// and that opening could not run; "[Save As...]" with content or a disk
// path; "[Open Folder]" with a disk path. In this order.
std::vector<FileAction> FileBoxActions(const PresentedFile& file);
const char* FileActionLabel(FileAction action);

struct FileBoxPiece {
    std::string text;  // UTF-8, may end in "\n"
    bool isAction = false;
    FileAction action = FileAction::SaveAs;
};

// The box without a final line break. With a title no longer than the box,
// every line is the same number of characters wide: at least 48, and at most
// `maxColumns` where the actions and the title fit in that (0: no limit).
// A name too long for it is shortened in the middle, its end kept, so the
// frame never wraps apart in a transcript that many characters wide.
std::vector<FileBoxPiece> BuildFileBox(const PresentedFile& file, const std::vector<FileAction>& actions,
                                       size_t maxColumns = 0);

// `text` of at most `limit` characters: its start, "…" and its end (the end
// the larger part, where an extension and a hash live).
std::string ShortenInMiddle(const std::string& text, size_t limit);
