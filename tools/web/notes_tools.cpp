/*
 * Turns tool calls into reads and appends of the notes store and words the results for the chat.
 * An append trims and checks its body first, then picks the file by whether the context has a
 * project root. With a project, the general append writes twice, the full note first and then a
 * short pointer in the global file, while the project append writes once. Error texts from the
 * store are passed on unchanged.
 */
#include "tools/web/notes_tools.h"

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "tools/web/notes_store.h"

namespace {

// Swaps characters one for one without folding, so CR LF becomes two spaces and the length stays
// the same.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return text;
}

ToolResult FailedResult(const std::string& error) {
    ToolResult result;
    result.error = error;
    result.chips = {"failed"};
    return result;
}

}  // namespace

std::string GetProjectNotesPath(const ToolContext& context) {
    // The empty path is the sign for "no project" that the callers test before they touch a file.
    if (context.projectRoot.empty()) return std::string();
    return JoinPath(JoinPath(context.projectRoot, "Notes"), "NOTES.md");
}

// Name and path pass through OneLine because a line break in either would split its list item and
// break the fixed five-line form; the summary is already a single line.
std::string BuildProjectNotePointer(const ToolContext& context, const std::string& projectNotesPath,
                                    const std::string& body) {
    const std::string name = context.projectName.empty() ? "Active project" : context.projectName;
    return "Project note saved\n- Project: " + OneLine(name) +
           "\n- Project notes: " + OneLine(projectNotesPath) +
           "\n- Summary: " + SummarizeNoteForPointer(body) +
           "\n- Pointer only: the full note is stored in the project notes file.";
}

ToolResult RunNotesReadTool(const ToolFileAccess& files) {
    ToolResult result;
    // The returned bool can be ignored, since a failure has already put its error and chip into
    // the result.
    ReadNotesFile(GetGlobalNotesPath(), result, files);
    return result;
}

ToolResult RunNotesAppendTool(const std::string& args, const ToolContext& context,
                              const ToolFileAccess& files) {
    const std::string body = TrimNoteText(args);
    // Checked after trimming, so a body of nothing but blanks is refused before any file is read
    // or written.
    if (body.empty()) return FailedResult("notes_append requires a non-empty entry body");
    // One heading for every entry of this call.
    const std::string heading = FormatNoteHeading();
    const std::string projectPath = GetProjectNotesPath(context);
    ToolResult result;
    std::string entry;
    uint64_t size = 0;
    if (projectPath.empty()) {
        if (!AppendNoteEntry(GetGlobalNotesPath(), GetUserRootDir(), heading, body, result, &entry, &size,
                             files))
            return result;
        result.output = entry;
        result.detail = "markdown";
        result.chips = {"appended", FormatNoteByteSize(size) + " total"};
        return result;
    }
    // The full note goes first: if it fails, the call ends here and the global file gets no
    // pointer to a note that was not saved.
    if (!AppendNoteEntry(projectPath, JoinPath(context.projectRoot, "Notes"), heading, body, result, &entry,
                         &size, files))
        return result;
    // The project note stays when its pointer cannot be written; the call
    // then reports the pointer's failure.
    std::string pointerEntry;
    uint64_t globalSize = 0;
    // The same `result` can be passed again because a successful append adds nothing to it; a
    // failure here therefore carries just its own error and chip.
    if (!AppendNoteEntry(GetGlobalNotesPath(), GetUserRootDir(), heading,
                         BuildProjectNotePointer(context, projectPath, body), result, &pointerEntry,
                         &globalSize, files))
        return result;
    // `entry` already ends in a line feed, so the one added here makes the blank line before the
    // second caption.
    result.output = "Project notes entry:\n\n" + entry + "\nGlobal NOTES.md pointer:\n\n" + pointerEntry;
    result.detail = "markdown";
    // Both sizes are those of the whole files after the append, not of the entries.
    result.chips = {"project note", "global pointer", FormatNoteByteSize(size) + " project",
                    FormatNoteByteSize(globalSize) + " global"};
    return result;
}

ToolResult RunProjectNotesAppendTool(const std::string& args, const ToolContext& context,
                                     const ToolFileAccess& files) {
    const std::string body = TrimNoteText(args);
    // The body is checked before the project, so an empty body without a project reports the
    // missing body.
    if (body.empty()) return FailedResult("project_notes_append requires a non-empty entry body");
    const std::string projectPath = GetProjectNotesPath(context);
    if (projectPath.empty()) return FailedResult(kNoProjectNotesText);
    ToolResult result;
    std::string entry;
    uint64_t size = 0;
    if (!AppendNoteEntry(projectPath, JoinPath(context.projectRoot, "Notes"), FormatNoteHeading(), body,
                         result, &entry, &size, files))
        return result;
    result.output = entry;
    result.detail = "markdown";
    result.chips = {"project note", FormatNoteByteSize(size) + " total"};
    return result;
}

ToolResult RunProjectNotesReadTool(const ToolContext& context, const ToolFileAccess& files) {
    const std::string path = GetProjectNotesPath(context);
    if (path.empty()) return FailedResult(kNoProjectNotesText);
    ToolResult result;
    ReadNotesFile(path, result, files);
    return result;
}
