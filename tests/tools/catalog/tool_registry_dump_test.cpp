// Dumps the registry as the application builds it (a table, lookups and the
// native definitions) and has scripts/check_tool_catalog compare the dump
// with the catalogue. CV_TOOL_DUMP_DIR keeps the dump in a folder of one's
// choice.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/python_run.h"
#include "tests/support/temp_home.h"
#include "tools/catalog/tool_catalog.h"

namespace {

// Found from this source file's own path, three folders up and then into scripts, so
// tests/tools/catalog/../../../scripts/check_tool_catalog becomes scripts/check_tool_catalog. The
// folding works on the text alone and does not look at the disk.
const std::string kScript =
    (std::filesystem::path(__FILE__).parent_path() / "../../../scripts/check_tool_catalog")
        .lexically_normal()
        .string();

// One letter for each flag that is set, in a fixed order, so equal policies give equal text. The
// delete row, for instance, becomes "MWB"; a policy with no flag set gives an empty column.
std::string Flags(const ToolPolicy& policy) {
    std::string flags;
    if (policy.readOnly) flags += 'R';
    if (policy.mutates) flags += 'M';
    if (policy.readsOutsideCwd) flags += 'O';
    if (policy.writeRootScoped) flags += 'W';
    if (policy.async) flags += 'A';
    if (policy.backgroundWorker) flags += 'B';
    if (policy.policyEnforced) flags += 'P';
    return flags;
}

// The table and lookup streams close only when this function returns, so the checking script has
// to be started afterwards. The folder must exist already, because opening a file does not create
// it.
void WriteDump(const std::string& folder) {
    const ToolRegistry& registry = ToolRegistry::Instance();
    std::ofstream table(folder + "/registry.tsv");
    table << "# name\tkind\tflags\tlevel_a\tlevel_b\tbatch_safe\tdisplay_name\ticon\n";
    for (const ToolSpec* spec : registry.ListSpecs()) {
        // The kind is written as its number, with ApprovalCard as 2, so reordering the enum
        // changes the dump even if no row changed.
        table << spec->name << '\t' << static_cast<int>(spec->policy.kind) << '\t' << Flags(spec->policy)
              << '\t' << spec->policy.levelA << '\t' << spec->policy.levelB << '\t'
              << (spec->batchSafe ? "yes" : "no") << '\t' << spec->displayName << '\t' << spec->icon << '\n';
    }
    std::ofstream lookups(folder + "/lookups.tsv");
    // One name that has no row and one with a blank, capitals and a line ending around read. The
    // label goes into the file instead of the name, whose line ending would split the row.
    for (const auto& [label, name] :
         {std::pair<std::string, std::string>{"cd", "cd"}, {"padded_read", " READ\r\n"}}) {
        const ToolSpec* spec = registry.Find(name);
        lookups << label << '\t' << (spec ? spec->name : "null") << '\n';
    }
    std::ofstream(folder + "/native_tools.json") << ToolRegistry::BuildNativeToolsJson();
}

std::string Check(const std::string& folder) {
    // The one-liner drops its own entry from sys.argv, so the script sees its path first and the
    // folder second, as if started directly. The run name __main__ makes its main block run.
    return cvtest::PythonOutput(
        "import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')",
        {kScript, folder});
}

}  // namespace

TEST(ToolRegistryDump, MatchesTheCatalogue) {
    ASSERT_TRUE(InstallToolCatalog());
    cvtest::TempDir temp;
    const char* chosen = std::getenv("CV_TOOL_DUMP_DIR");
    // An unset variable and an empty one both fall back to the temporary folder.
    const std::string folder = chosen && *chosen ? chosen : temp.Path();
    WriteDump(folder);
    const std::string report = Check(folder);
    EXPECT_NE(report.find("the registry matches the catalogue (43 tools)"), std::string::npos) << report;

    // The script notices a changed kind and a changed definition.
    cvtest::TempDir tampered;
    WriteDump(tampered.Path());
    std::ifstream in(tampered.Sub("registry.tsv"));
    std::stringstream text;
    text << in.rdbuf();
    std::string table = text.str();
    const size_t row = table.find("zip_extract\t2\t");
    ASSERT_NE(row, std::string::npos) << table;
    // The 14 characters are the name's 11, a tab, the digit and a tab. Including the tabs keeps
    // the match to the kind column.
    table.replace(row, 14, "zip_extract\t1\t");
    std::ofstream(tampered.Sub("registry.tsv")) << table;
    std::string json = ToolRegistry::BuildNativeToolsJson();
    // "Show" and "Tell" are both four letters long, so only the wording of pwd's description
    // changes and the JSON stays valid.
    json.replace(json.find("Show the current"), 4, "Tell");
    std::ofstream(tampered.Sub("native_tools.json")) << json;
    const std::string complaint = Check(tampered.Path());
    EXPECT_NE(complaint.find("row 23: ['zip_extract', '1'"), std::string::npos) << complaint;
    EXPECT_NE(complaint.find("pwd description"), std::string::npos) << complaint;
    // A report with complaints must not carry the success line too, since the first check looks
    // for nothing else.
    EXPECT_EQ(complaint.find("matches the catalogue"), std::string::npos) << complaint;
}
