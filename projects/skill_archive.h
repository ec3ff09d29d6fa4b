#pragma once

// What the Skill import and export (skill_archive.cpp, operations of
// ProjectManager) share beyond ProjectManager itself.

#include <string>

#include "platform/unique_fd.h"

// A file a Skill walk listed, opened for reading without following a link
// and only when it is a plain file: one swapped for a link (or a FIFO)
// after the listing is not read. Not valid otherwise.
platform::UniqueFd OpenSkillSourceFile(const std::string& path);
