// Both agent system prompts carry the registry's safety summary; the in-text
// one also names every tool.

#include <gtest/gtest.h>

#include "agent/system_prompts.h"
#include "tools/catalog/tool_catalog.h"

namespace {

[[maybe_unused]] const bool kCatalogueInstalled = [] {
    InstallToolCatalog();
    return true;
}();

}  // namespace

TEST(SystemPrompts, CarryTheSafetySummaryAndTheToolNames) {
    SystemPromptInputs inputs;
    inputs.working_directory = "/home/u/chat";
    inputs.tool_safety_summary = ToolRegistry::Instance().SafetySummary();
    ASSERT_NE(inputs.tool_safety_summary.find("  Approval-card tools: zip_extract, python_create_script"),
              std::string::npos);

    const std::string xml = BuildXmlToolSystemPrompt(inputs);
    EXPECT_NE(
        xml.find("Available tool names: " + ToolRegistry::ToolNameList() +
                 ". Every tool call MUST use <name>...</name> and <args>...</args> tags exactly as shown "
                 "above.\n"),
        std::string::npos)
        << xml;
    EXPECT_NE(ToolRegistry::ToolNameList().find("web_fetch_url"), std::string::npos);
    EXPECT_NE(xml.find("Local file access rules:\n" + inputs.tool_safety_summary), std::string::npos) << xml;

    const std::string native = BuildNativeToolSystemPrompt(inputs);
    EXPECT_NE(native.find(inputs.tool_safety_summary), std::string::npos) << native;
}
