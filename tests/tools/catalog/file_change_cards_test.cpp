// The file-change cards keep their own icons even where the registry files
// another one for the tool: this process's registry is the real catalogue
// with a foreign icon on every row.

#include <gtest/gtest.h>

#include "app/glyphs.h"
#include "tests/support/temp_home.h"
#include "tests/support/xdg_open_standin.h"
#include "tools/catalog/open_tool_executor.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/core/tool_dispatch.h"
#include "tools/files/file_tools.h"

namespace {

// No case below names this icon, so a card that shows it has taken it from the registry.
const char* const kForeignIcon = GLYPH_GEAR;

// Registers the altered builder during static initialisation, before a test can look up a tool.
// Only the icon is replaced; the other fields of each spec stay as the catalogue built them.
[[maybe_unused]] const bool kCatalogueInstalled = [] {
    ToolRegistry::InstallBuilder([] {
        std::vector<ToolSpec> specs = BuildToolSpecs();
        for (ToolSpec& spec : specs) spec.icon = kForeignIcon;
        return specs;
    });
    return true;
}();

// Marked valid by hand, as no parser runs here.
ToolInvocation Call(const std::string& name, const std::string& args) {
    ToolInvocation call;
    call.name = name;
    call.args = args;
    call.rawText = "<" + name + ">";
    call.valid = true;
    return call;
}

}  // namespace

// The cases share one folder and must run in order: `write` creates a.txt, `overwrite_file` puts
// "bye" in it, and `edit` then needs that "bye" to find its old text.
TEST(FileChangeCards, EachToolShowsItsOwnIconOverTheRegistrys) {
    cvtest::TempHome home;
    cvtest::XdgOpenStandin xdgOpen;
    cvtest::TempDir work;
    ToolContext context;
    context.workingDir = work.Path();
    cvtest::WriteFile(work.Sub("report.pdf"), "%PDF-1.4\n");
    struct Case {
        const char* tool;
        ToolExecutor executor;
        std::string args;
        const char* icon;
        const char* chip;  // the body ran: the card is the body's, not a refusal's
    } cases[] = {
        {"write", ExecuteWriteTool, "a.txt\nold\n", GLYPH_MEMO, "created"},
        {"overwrite_file", ExecuteOverwriteFileTool, "a.txt\nbye\n", GLYPH_RECYCLE, "overwritten"},
        {"write_powershell_script", ExecuteWritePowerShellScriptTool, "s.ps1\nWrite-Output 1\n", GLYPH_MEMO,
         "overwritten"},
        {"mkdir", ExecuteMkdirTool, "sub", GLYPH_HEAVY_PLUS, "created"},
        {"edit", ExecuteEditTool, "a.txt\n<<<OLD>>>\nbye\n<<<NEW>>>\nhi\n", GLYPH_UPRIGHT_PENCIL, "edited"},
        {"open", ExecuteOpenTool, "report.pdf", GLYPH_RIGHT_TRIANGLE, "launched"},
    };
    for (const Case& c : cases) {
        // Shows that the foreign icon really is in the registry; without this the icon check below
        // could pass for the wrong reason.
        ASSERT_EQ(ToolRegistry::Instance().Find(c.tool)->icon, kForeignIcon) << c.tool;
        // The executor is called directly, with default dependencies.
        const DispatchOutcome outcome = c.executor(Call(c.tool, c.args), context, DispatchDeps());
        EXPECT_EQ(outcome.status, DispatchStatus::Completed) << c.tool;
        EXPECT_EQ(outcome.result.icon, c.icon) << c.tool;
        EXPECT_EQ(outcome.result.error, "") << c.tool;
        // Fatal, because front() on an empty vector is undefined.
        ASSERT_FALSE(outcome.result.chips.empty()) << c.tool;
        EXPECT_EQ(outcome.result.chips.front(), c.chip) << c.tool;
    }
    EXPECT_TRUE(xdgOpen.WaitForCalls(1));
}
