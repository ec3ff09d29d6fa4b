#pragma once

// The host facts of the agent prompts: each row pairs a Windows reference
// text of the fixed prompt pieces with its Linux form. Only fixed text goes
// through the table, never a value of the request (paths, summaries, the
// project's own files).

#include <string>
#include <vector>

struct HostFact {
    std::string windows;
    std::string linuxForm;
};

// The rows in the order they are applied; the NOTES.md row names the real
// file in the user root (GetUserRootDir).
std::vector<HostFact> LinuxHostFacts();
// Every occurrence of every row's Windows text replaced, row by row.
std::string ApplyHostFacts(const std::string& text, const std::vector<HostFact>& facts);
