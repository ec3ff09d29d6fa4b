#pragma once

// Texts of the window's Skill commands: the label of a listed Skill, its
// description line, sizes and the import question.

#include <cstdint>
#include <string>

#include "projects/project_manager.h"

// The name of the folder holding the SKILL.md; the Skill's name when the
// path has no folder part.
std::string SkillFolderLabel(const ProjectWorkflowInfo& skill);
// The frontmatter description cut to 220 bytes plus "...", "" when none.
std::string SkillChoiceDescription(const ProjectWorkflowInfo& skill);
// 512 B, 2.5 KB, 1.0 MB, 1.0 GB (1024-based, one decimal above bytes).
std::string FormatSkillSize(uint64_t bytes);
std::string BuildSkillImportQuestion(const SkillImportPreview& preview);
// The messages after a successful command.
std::string SkillCreatedMessage(const std::string& skillMdPath);
std::string SkillImportedMessage(const std::string& skillMdPath);
std::string SkillExportedMessage(const std::string& folderLabel, const std::string& zipPath);
std::string SkillDeleteQuestion(const std::string& label, const std::string& skillMdPath);
