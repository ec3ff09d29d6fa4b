#pragma once

// SKILL.md and WORKFLOW.md contracts: the frontmatter block, its fields and
// the starter texts of a new Skill or workflow.

#include <string>

bool IsFrontmatterFenceAt(const std::string& text, size_t pos);
bool FindFrontmatterBlock(const std::string& text, size_t& contentStart, size_t& closingFence);
// The first 8192 bytes of the file; empty when it cannot be read.
std::string ReadSkillFileHead(const std::string& path);
// The value of the first "key:" line of the block, cut to `maxLength`
// bytes plus "..." unless 0; empty when none.
std::string ReadFrontmatterField(const std::string& text, const std::string& key, size_t maxLength);
std::string CollapseFrontmatterWhitespace(const std::string& text);
std::string SetFrontmatterName(const std::string& text, const std::string& name);
std::string EnsureSkillFrontmatter(const std::string& text, const std::string& name);
bool HasRequiredSkillSections(const std::string& text);
// A Skill imported beside one of the same name must not answer the same
// requests: its description says it is a copy used only when named, its
// first "# " title gets " (copy: <copy>)", and its "## Trigger Phrases"
// become one phrase naming the copy, the original's kept in an HTML comment
// for the user to rework. The text unchanged when it has no frontmatter.
std::string MarkImportedSkillCopy(const std::string& text, const std::string& original,
                                  const std::string& copy);

// The folder of a contract path, that folder's name and the separator.
bool SplitSkillMdPath(const std::string& path, std::string& folder, std::string& folderName, char& separator);
std::string SkillNameFromSkillMdPath(const std::string& path);

std::string BuildStarterContract(bool isSkill, const std::string& name, const std::string& folderName,
                                 const std::string& scriptName);
std::string BuildStarterScript(bool isSkill);
