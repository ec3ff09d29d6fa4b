#pragma once

// Paths as models write them, made into one absolute Linux path. Pure text
// work apart from the existence tests: no link is followed and nothing is
// made canonical, so a link in the path stays visible to the change guard.
// Paths keep their bytes and their case. Every refusal is the empty result;
// nothing here fails otherwise. No state; any thread.

#include <string>

struct ToolContext;

// Blanks, tabs, CR and LF trimmed; then one pair of matching double or single
// quotes around a text of at least 2 bytes removed (the inside is kept as it
// is).
std::string TrimAndUnquotePath(const std::string& text);

// "." and ".." folded, repeated and trailing "/" dropped, by text alone; an
// absolute text stays absolute, a relative one keeps the ".." it cannot
// fold; "." for nothing left.
std::string FoldPathLexically(const std::string& text);

// The absolute path a model-written path names from `base`, or "":
// - trimmed and unquoted (TrimAndUnquotePath);
// - "\" is a separator, as a model trained on Windows paths writes it;
// - %NAME%, $NAME and ${NAME} expand from the environment (unknown names
//   stay as written), then a leading "~" or "~/" means HOME; all of this
//   before any root test, so an expansion can make a path absolute;
// - drive forms ("C:", "C:\x", "C:notes.txt") and network forms
//   ("\\server\share") name nothing here: empty;
// - a relative path joins `base`; an empty or relative base is completed
//   against the process's current folder;
// - "." and ".." fold lexically, repeated and trailing "/" go.
// A text holding a NUL byte is no path: empty.
std::string ResolvePath(const std::string& path, const std::string& base);

// True when `path` is `root` or lies below it: both folded lexically
// ("..", ".", repeated "/"), then compared byte for byte. A folder that
// differs from the root only in letter case is not inside it. Empty texts
// contain nothing and lie nowhere.
bool IsPathWithin(const std::string& path, const std::string& root);

// An existing folder (a link to one counts) / an existing item that is not a
// folder (a link whose target is missing counts: the name is taken). Empty
// paths are neither.
bool IsExistingDirectory(const std::string& path);
bool IsExistingFile(const std::string& path);

// True when the path is meant relative to the attached project: PROJECT.md,
// project.json, requirements.txt, or a path in Inputs, Outputs, Workflows,
// Notes, Sources or Templates, with or without a leading "project/"
// (compared without ASCII case; "\" counts as "/"). Absolute paths, drive
// forms and paths with ".." never are.
bool IsProjectPath(const std::string& path);

// The path inside one of the chat's sibling folders (Extracted, Scripts,
// Documents, Spreadsheets, PDFs, Filled Forms, Word, ToolOutputs; the first
// segment compared without ASCII case) that a relative path names, when the
// working folder is a "Workspace" folder of a conversation, of the shared
// workspace or of the data root; else empty. The lane folder need not exist;
// a path that leaves it is refused.
std::string ResolveChatLanePath(const std::string& path, const std::string& workingFolder);

// An existing script in the chat's Scripts folder named by a bare file name
// ("tool.py" or "Scripts/tool.py", exact case), beside a working folder
// named exactly "Workspace"; else empty.
std::string ResolveScriptsLaneFile(const std::string& path, const ToolContext& context);

// The path a read-type tool works on: a project path against the project
// root (falling back to the working folder only when that cannot be
// resolved), else against the working folder; when that names nothing but
// the path's chat-lane form exists, the lane path, with `inLane` set.
// Otherwise the first resolution, which may name nothing or be empty.
std::string ResolveToolPath(const std::string& path, const std::string& workingFolder,
                            const std::string& projectRoot, bool* inLane = nullptr);
