#pragma once

// A private home holding the three runnable script lanes beside one
// conversation: its Workspace and Scripts folders, a project with its
// Workflows folder, and the Skills folder, with the project and Skills
// lookups filled as the window fills them.

#include <string>

#include "frame/tool_context_parts.h"
#include "tests/support/temp_home.h"
#include "tools/core/run_script_resolution.h"
#include "tools/core/tool_context.h"

namespace cvtest {

struct ScriptLaneTree {
    TempHome home;
    std::string conversation = home.Sub("Corvantis/Chats/2026-12-28_scripts_0a1b2c3d");
    std::string workspace = conversation + "/Workspace";
    std::string scripts = conversation + "/Scripts";
    std::string project = home.Sub("Corvantis/Projects/ledger");
    std::string workflows = project + "/Workflows";
    std::string skills = home.Sub("Corvantis/Skills");

    ScriptLaneTree() {
        MakeDirs(workspace);
        MakeDirs(scripts);
        MakeDirs(workflows);
        MakeDirs(skills);
    }
    // A Skill folder with its contract, so that its scripts are listed.
    std::string Skill(const std::string& name) const {
        const std::string folder = skills + "/" + name;
        WriteFile(folder + "/SKILL.md", "# " + name + "\n");
        return folder;
    }
    ScriptLaneLookups Lookups() const {
        ScriptLaneLookups lookups;
        lookups.resolvers = ProjectReferenceLookups();
        lookups.skillsFolder = skills;
        return lookups;
    }
    ToolContext Context(bool withProject) const {
        ToolContext context;
        context.workingDir = workspace;
        if (withProject) context.projectRoot = project;
        context.referenceResolvers = ProjectReferenceLookups();
        context.skillsFolder = skills;
        return context;
    }
};

}  // namespace cvtest
