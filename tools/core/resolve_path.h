#pragma once

// Tool path arguments made absolute. Pure text work, no file access.

#include <string>

// The argument trimmed, unquoted and with $NAME / ${NAME} expanded; an
// absolute path stays, a relative one is joined to `base`; the result is
// normalised ("." and ".." folded, no trailing slash). Empty when the
// argument is empty or the base is needed but not absolute.
std::string ResolvePath(const std::string& argument, const std::string& base);

// True when `path` is `root` or lies below it (both normalised, compared
// case-sensitively).
bool IsPathWithin(const std::string& path, const std::string& root);

// An existing folder / an existing item that is not a folder (links
// followed). Empty paths are neither.
bool IsExistingDirectory(const std::string& path);
bool IsExistingFile(const std::string& path);

// True when the path is meant relative to the attached project: PROJECT.md,
// project.json, requirements.txt, or a path in Inputs, Outputs, Workflows,
// Notes, Sources or Templates, with or without a leading "project/"
// (compared without ASCII case; "\" counts as "/"). Absolute paths and paths
// with ".." never are.
bool IsProjectPath(const std::string& path);

// The path inside one of the chat's sibling folders (Documents, Extracted,
// Scripts, ...) that a relative path names by its first segment, when the
// working folder is a "Workspace" folder of the application; else empty.
// The lane folder need not exist.
std::string ResolveChatLanePath(const std::string& path, const std::string& workingFolder);

// The path a read-type tool works on: a project path against the project
// root (falling back to the working folder only when that cannot be
// resolved), else against the working folder; when that names nothing but
// the path's chat-lane form exists, the lane path, with `inLane` set.
// Otherwise the first resolution, which may name nothing or be empty.
std::string ResolveToolPath(const std::string& path, const std::string& workingFolder,
                            const std::string& projectRoot, bool* inLane = nullptr);
