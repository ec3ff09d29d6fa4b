// The project manager's lookups as the window hands them to the tools.

#include <gtest/gtest.h>

#include "frame/tool_context_parts.h"
#include "tests/support/temp_home.h"
#include "tools/core/tool_context.h"
#include "tools/files/path_repair.h"

TEST(ToolContextParts, ProjectLookupsReachThePathRepair) {
    cvtest::TempHome home;
    const std::string project = home.Sub("Corvantis/Projects/demo");
    cvtest::WriteFile(home.Sub("Corvantis/Skills/tidy/SKILL.md"), "skill");
    cvtest::WriteFile(project + "/Workflows/weekly/WORKFLOW.md", "workflow");
    cvtest::WriteFile(project + "/Sources/Q3 Report.pdf", "pdf");

    ToolContext context;
    // The working folder is created empty, so none of the names below can be found there and a hit
    // has to come from the lookups.
    context.workingDir = home.Sub("work");
    cvtest::MakeDirs(context.workingDir);
    context.projectRoot = project;
    context.referenceResolvers = ProjectReferenceLookups();
    EXPECT_EQ(ResolvePathArgumentWithRepairs("tidy", context), home.Sub("Corvantis/Skills/tidy/SKILL.md"));
    EXPECT_EQ(ResolvePathArgumentWithRepairs("weekly", context), project + "/Workflows/weekly/WORKFLOW.md");
    // Neither the capitals nor the extension are needed: "q3 report" finds "Q3 Report.pdf".
    EXPECT_EQ(ResolvePathArgumentWithRepairs("q3 report", context), project + "/Sources/Q3 Report.pdf");
    // A name that no lookup knows comes back unchanged, not empty, so callers cannot take a
    // returned value as proof that a file exists.
    EXPECT_EQ(ResolvePathArgumentWithRepairs("nothing-like-it", context), "nothing-like-it");
}
