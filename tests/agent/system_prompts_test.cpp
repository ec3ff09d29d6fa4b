// The two agent system prompts for a project on disk: frozen bytes, the
// inserted values in their places, Linux host facts, the working-context
// block last.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "agent/host_facts.h"
#include "agent/project_context_cache.h"
#include "agent/system_prompts.h"
#include "app/working_context_heading.h"
#include "tests/agent/prompt_fixture.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/core/tool_registry.h"

namespace {

// Builds the XML and the native system prompt for a fixture project and checks them as whole texts
// against golden files, then piece by piece for inserted values, host facts and the closing
// context block. BuildForFixture does the shared work and returns the inputs with both prompts, so
// a test can derive its expected text from the same values. This initialiser installs the tool
// catalogue before a test body runs, because the registry's summary and name list are read from
// there on.
[[maybe_unused]] const bool kCatalogueInstalled = [] {
    InstallToolCatalog();
    return true;
}();

std::string GoldenPath(const std::string& name) {
    return std::string(CV_SOURCE_DIR) + "/tests/agent/golden/" + name;
}

// Compares with the golden file; CV_UPDATE_GOLDEN=1 rewrites it instead.
void ExpectGolden(const std::string& name, const std::string& actual) {
    const std::string path = GoldenPath(name);
    // Only the exact value 1 selects rewriting. The early return means that such a run compares
    // nothing.
    if (const char* update = std::getenv("CV_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    // In a helper, ASSERT leaves the helper and not the calling test, so the second golden file is
    // still checked when the first is missing.
    ASSERT_TRUE(in) << "missing golden file " << path;
    std::stringstream expected;
    expected << in.rdbuf();
    // Comparing inside EXPECT_TRUE keeps two whole prompts out of the failure output, which
    // EXPECT_EQ would print.
    EXPECT_TRUE(expected.str() == actual)
        << name << " differs from its golden file; run with CV_UPDATE_GOLDEN=1 "
        << "and review the diff";
}

struct Prompts {
    SystemPromptInputs inputs;
    std::string xml;
    std::string native;
};

// The registry's summary by default; the golden files take a fixed one, so
// that a change of the tool catalogue does not rewrite them.
Prompts BuildForFixture(cvtest::PromptFixture& fixture, const std::string* summary = nullptr) {
    // The lambda holds the fixture by reference and fetches the history when it is called, so the
    // fixture has to outlive the cache.
    ProjectContextCache cache(CurrentHistory([&fixture] { return fixture.history.get(); }));
    Prompts p;
    p.inputs.isDefaultWorkspace = true;
    p.inputs.workingDir = fixture.userRoot + "/Chats/2026-05-01_demo_chat_0000abcd/Workspace";
    p.inputs.projectContext = cache.GetPromptContext();
    p.inputs.skillDesignContext = "SKILL DESIGN SESSION\nDraft the Skill with the user.\n";
    p.inputs.safetySummary = summary ? *summary : ToolRegistry::Instance().SafetySummary();
    p.xml = BuildXmlToolSystemPrompt(p.inputs);
    p.native = BuildNativeToolSystemPrompt(p.inputs);
    return p;
}

// Counts hits that do not overlap, since the search resumes behind each one: "aa" is found once in
// "aaa". The searched text must not be empty, or the position would never advance.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

TEST(AgentSystemPrompts, FixtureProjectMatchesGoldenFilesAndRebuildsIdentically) {
    cvtest::PromptFixture fixture;
    const std::string summary =
        "Tool safety summary generated from ToolSpec metadata:\n  (fixed for the golden files)\n";
    const Prompts first = BuildForFixture(fixture, &summary);
    // The tool names are the registry's; the golden files name their place.
    auto portable = [&fixture](std::string text) {
        const std::string names = "Available tool names: " + ToolRegistry::ToolNameList() + ".";
        const size_t at = text.find(names);
        // Not finding the sentence is normal for the native prompt, which has none. Calling
        // replace with npos would throw.
        if (at != std::string::npos)
            text.replace(at, names.size(), "Available tool names: <the registry's list>.");
        return fixture.Portable(text);
    };
    ExpectGolden("xml_prompt.txt", portable(first.xml));
    ExpectGolden("native_prompt.txt", portable(first.native));

    // The second build uses a new cache, and the raw texts are compared without the substitutions
    // above, so a value that varied from build to build would show here.
    const Prompts second = BuildForFixture(fixture, &summary);
    EXPECT_TRUE(first.xml == second.xml);
    EXPECT_TRUE(first.native == second.native);
}

TEST(AgentSystemPrompts, InsertedValuesStandWhereTheyBelong) {
    cvtest::PromptFixture fixture;
    const Prompts p = BuildForFixture(fixture);
    // With an empty summary or name list, the searches below would also match a prompt in which
    // nothing had been inserted.
    ASSERT_FALSE(p.inputs.safetySummary.empty());
    ASSERT_FALSE(ToolRegistry::ToolNameList().empty());

    // This is an exact count, so adding or dropping a call written in this form in the prompt
    // means changing the number too.
    EXPECT_EQ(Count(p.xml, "<tool_call>\n<name>"), 27u);
    EXPECT_EQ(p.native.find("<tool_call>"), std::string::npos);

    // The fixed words on both sides of the summary pin its place as well as its content, and the
    // count of one rules out a second copy.
    EXPECT_EQ(Count(p.xml, "Local file access rules:\n" + p.inputs.safetySummary +
                               "  Read-only inspection is broader than modification."),
              1u);
    EXPECT_EQ(
        Count(p.native, "LOCAL FILE ACCESS RULES\n\n" + p.inputs.safetySummary + "  Read-only inspection ("),
        1u);
    EXPECT_EQ(
        Count(p.xml, "Available tool names: " + ToolRegistry::ToolNameList() +
                         ". Every tool call MUST use <name>...</name> and <args>...</args> tags exactly as "
                         "shown above.\n\n"),
        1u);
    EXPECT_EQ(p.native.find("Available tool names: "), std::string::npos);

    // The block is last, once; the native one lacks the tool-folder lines.
    for (const auto& [prompt, withToolDirs] : {std::pair{&p.xml, true}, std::pair{&p.native, false}}) {
        std::string block;
        AppendWorkingContextBlock(block, p.inputs, withToolDirs);
        // Keeps the subtraction in the next check from wrapping round when the prompt is shorter
        // than the block.
        ASSERT_GE(prompt->size(), block.size());
        EXPECT_EQ(prompt->substr(prompt->size() - block.size()), block);
        EXPECT_EQ(Count(*prompt, kWorkingContextHeadingText), 1u);
        EXPECT_EQ(Count(*prompt, "Current working directory: "), 1u);
    }
    EXPECT_EQ(p.native.find("PowerShell working directory: "), std::string::npos);
    EXPECT_EQ(p.native.find("Python helper working directory: "), std::string::npos);
}

TEST(AgentSystemPrompts, HostFactsAreLinux) {
    cvtest::PromptFixture fixture;
    const Prompts p = BuildForFixture(fixture);
    const std::regex driveLetter("(^|[^A-Za-z])[A-Za-z]:[\\\\/]");
    for (const std::string* prompt : {&p.xml, &p.native}) {
        EXPECT_EQ(prompt->find('\\'), std::string::npos) << prompt->substr(prompt->find('\\') - 80, 160);
        EXPECT_FALSE(std::regex_search(*prompt, driveLetter));
        EXPECT_EQ(prompt->find("USERPROFILE"), std::string::npos);
        EXPECT_EQ(prompt->find("Explorer"), std::string::npos);
        EXPECT_NE(prompt->find(fixture.userRoot + "/NOTES.md"), std::string::npos);
    }
    EXPECT_NE(p.xml.find("ENVIRONMENT\nHost OS: Linux. PowerShell 7 (pwsh) is the shell;"),
              std::string::npos);
    EXPECT_NE(p.native.find("\n\nENVIRONMENT: Host OS is Linux; PowerShell 7 (pwsh) is the shell;"),
              std::string::npos);

    // Every row still meets its Windows text: a row whose text no piece
    // holds any more would leave a Windows fact behind unnoticed.
    const std::string all = p.xml + p.native;
    for (const HostFact& fact : LinuxHostFacts()) {
        EXPECT_EQ(all.find(fact.windows), std::string::npos) << fact.windows;
        EXPECT_NE(all.find(fact.linuxForm), std::string::npos) << fact.windows;
    }
}

TEST(AgentSystemPrompts, WorkingContextBlockForms) {
    struct Case {
        bool isDefault;
        bool toolDirs;
        // Used as the label in failure messages, not as the expected text, which is put together
        // in the loop.
        const char* expected;
    };
    const std::string note =
        " (this conversation's workspace -- default location for new files in this chat; the user can change "
        "it "
        "per-conversation with /cd)";
    const std::string toolLines =
        "PowerShell working directory: /w (each call is a fresh PowerShell process; variables and PowerShell "
        "cd "
        "do NOT persist between calls. Use /cd to change the conversation tool working directory.)\n"
        "Python helper working directory: /w\n";
    const Case cases[] = {
        {true, true, "note+tools"}, {false, true, "tools"}, {true, false, "note"}, {false, false, ""}};
    for (const Case& c : cases) {
        SystemPromptInputs inputs;
        inputs.isDefaultWorkspace = c.isDefault;
        inputs.workingDir = "/w";
        // Starting from a filled string shows that the block is appended and brings its own blank
        // line as separator.
        std::string block = "prefix";
        AppendWorkingContextBlock(block, inputs, c.toolDirs);
        std::string expected = "prefix\n\nWORKING CONTEXT (this conversation)\nCurrent working directory: /w";
        if (c.isDefault) expected += note;
        expected += "\n";
        if (c.toolDirs) expected += toolLines;
        EXPECT_EQ(block, expected) << c.expected;

        // The project and design texts follow unchanged, nothing between.
        inputs.projectContext = "P\n";
        inputs.skillDesignContext = "D";
        std::string full;
        AppendWorkingContextBlock(full, inputs, c.toolDirs);
        // "P\n" and "D" are three bytes together, so these last three bytes prove that nothing
        // stands between the two texts or after them.
        EXPECT_EQ(full.substr(full.size() - 3), "P\nD") << c.expected;
    }

    SystemPromptInputs bare;
    bare.workingDir = "/w";
    // With the default workspace the note would stand between "/w" and the line break, and the
    // native ending checked below would not match.
    bare.isDefaultWorkspace = false;
    const std::string xml = BuildXmlToolSystemPrompt(bare);
    const std::string xmlEnd = "\nPython helper working directory: /w\n";
    EXPECT_EQ(xml.substr(xml.size() - xmlEnd.size()), xmlEnd);
    const std::string native = BuildNativeToolSystemPrompt(bare);
    const std::string nativeEnd = "\nCurrent working directory: /w\n";
    EXPECT_EQ(native.substr(native.size() - nativeEnd.size()), nativeEnd);
}

}  // namespace
