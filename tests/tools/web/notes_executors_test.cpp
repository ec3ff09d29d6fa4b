// The four notes rows of the tool catalogue: their cards, what they copy
// from the bodies, and their validators.

#include <gtest/gtest.h>

#include "app/app_folders.h"
#include "tests/support/temp_home.h"
#include "tools/web/notes_store.h"
#include "tools/web/web_tools.h"

namespace {

using Executor = DispatchOutcome (*)(const ToolInvocation&, const ToolContext&, const DispatchDeps&);
using Validator = bool (*)(const std::string&, std::string&);

// Builds by hand the call a parser would deliver. The raw text is made from the name and the args
// so that the test can check it comes back unchanged in the result.
ToolInvocation Call(const std::string& name, const std::string& args) {
    ToolInvocation call;
    call.name = name;
    call.args = args;
    call.rawText = "<" + name + ">" + args;
    call.valid = true;
    return call;
}

}  // namespace

TEST(NotesRows, CardsEchoesAndValidators) {
    cvtest::TempHome home;
    ToolContext project;
    project.projectName = "P";
    project.projectRoot = home.Sub("p");
    // The order of the rows matters, because they share one home and one project. notes_append
    // runs with a project attached, so it writes the full note to the project file and a pointer
    // to the global one; project_notes_read therefore already finds that note. The echo of an
    // append is its name with the first line of the args, trimmed at the end.
    const struct {
        const char* tool;
        Executor execute;
        Validator validate;
        const char* title;
        const char* icon;
        const char* args;
        const char* echo;
        const char* accepted;
        const char* refused;
        const char* refusal;
    } rows[] = {
        {"notes_read", ExecuteNotesReadTool, ValidateNotesReadArgs, "Notes", "\xF0\x9F\x93\x92", "",
         "notes_read", " \t\r\n", "x",
         "notes_read does not accept args; it returns the full NOTES.md contents"},
        {"notes_append", ExecuteNotesAppendTool, ValidateNotesAppendArgs, "Notes", "\xF0\x9F\x93\x92",
         "global note  \nsecond line", "/notes_append global note", "x", " \t\r\n",
         "notes_append requires the entry text in args"},
        {"project_notes_read", ExecuteProjectNotesReadTool, ValidateProjectNotesReadArgs, "Project Notes",
         "\xF0\x9F\x93\x93", "", "project_notes_read", "", "x",
         "project_notes_read does not accept args; it returns the active project's Notes/NOTES.md contents"},
        {"project_notes_append", ExecuteProjectNotesAppendTool, ValidateProjectNotesAppendArgs,
         "Project Notes", "\xF0\x9F\x93\x93", "project note\nmore", "/project_notes_append project note", "x",
         "\n\n", "project_notes_append requires the entry text in args"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tool);
        // The marker proves that an accepted call leaves the error string alone, so callers must
        // not rely on it being cleared.
        std::string error = "untouched";
        EXPECT_TRUE(row.validate(row.accepted, error));
        EXPECT_EQ(error, "untouched");
        EXPECT_FALSE(row.validate(row.refused, error));
        EXPECT_EQ(error, row.refusal);

        // Each executor runs with default dispatch dependencies, so these four tools must work
        // without any being supplied.
        const DispatchOutcome outcome = row.execute(Call(row.tool, row.args), project, DispatchDeps());
        EXPECT_EQ(outcome.status, DispatchStatus::Completed);
        EXPECT_EQ(outcome.result.toolName, row.tool);
        EXPECT_EQ(outcome.result.rawCallText, std::string("<") + row.tool + ">" + row.args);
        EXPECT_EQ(outcome.result.title, row.title);
        EXPECT_EQ(outcome.result.icon, row.icon);
        EXPECT_EQ(outcome.result.commandEcho, row.echo);
        EXPECT_EQ(outcome.result.outputBudgetBytes, 0);
        EXPECT_TRUE(outcome.result.error.empty()) << outcome.result.error;
    }

    // The reads ran after the appends: they copy what the files hold.
    ToolResult global;
    // Reads the file directly for the expected body and chips. It is asserted because comparing
    // against a failed read would prove nothing.
    ASSERT_TRUE(ReadNotesFile(GetGlobalNotesPath(), global));
    const DispatchOutcome read = ExecuteNotesReadTool(Call("notes_read", ""), ToolContext(), DispatchDeps());
    EXPECT_EQ(read.result.body, global.output);
    EXPECT_EQ(read.result.chips, global.chips);
    EXPECT_EQ(read.result.detail, "markdown");
    // The text is found in the summary line of the pointer, since the note itself went to the
    // project file.
    EXPECT_NE(read.result.body.find("global note"), std::string::npos);
    const DispatchOutcome projectRead =
        ExecuteProjectNotesReadTool(Call("project_notes_read", ""), project, DispatchDeps());
    // The args ended without a line feed; the append adds the final one.
    EXPECT_NE(projectRead.result.body.find("project note\nmore\n"), std::string::npos);

    // A failing body is still a completed call; its error and chip travel.
    const DispatchOutcome none =
        ExecuteProjectNotesReadTool(Call("project_notes_read", ""), ToolContext(), DispatchDeps());
    EXPECT_EQ(none.status, DispatchStatus::Completed);
    EXPECT_EQ(none.result.error,
              "No active project is attached to this chat; project notes are unavailable.");
    EXPECT_EQ(none.result.chips, std::vector<std::string>{"failed"});
    EXPECT_TRUE(none.result.body.empty());
    EXPECT_TRUE(none.result.detail.empty());
}
