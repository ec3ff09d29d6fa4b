#pragma once

// Deleting a Skill folder: the guard that only a folder strictly inside the
// Skills folder goes (after resolving links), and a recursive removal that
// never follows a link.

#include <string>

enum class SkillDeleteCheck {
    Ok,
    UnexpectedPath,       // not ".../<folder>/SKILL.md"
    ContractMissing,      // SKILL.md is not a regular file
    SkillsFolderUnknown,  // the Skills folder cannot be resolved
    SkillFolderUnknown,   // the Skill folder cannot be resolved
    OutsideSkills,        // the resolved folder is not strictly inside Skills
};

// Checks that the folder holding `skillMdPath` may be deleted; on Ok
// `canonicalFolder` is the resolved folder to remove.
SkillDeleteCheck CheckSkillDeletion(const std::string& skillMdPath, const std::string& skillsFolder,
                                    std::string* canonicalFolder);
// The refusal sentence of a check result ("" for Ok).
std::string SkillDeleteCheckMessage(SkillDeleteCheck check);

// Removes `path`: a link or file is unlinked (a link's target is never
// touched), a folder is emptied depth-first through descriptors opened
// without following links and then removed. `removedSomething` tells
// whether anything went; `error` gets the system's message of the first
// failure.
bool RemoveTreeNoFollow(const std::string& path, bool* removedSomething, std::string* error);

// The removal of a Skill folder: a plain rmdir first, recursive only when the
// folder is not empty. True when no error was reported and something went.
bool RemoveSkillFolder(const std::string& canonicalFolder, std::string* systemError);
