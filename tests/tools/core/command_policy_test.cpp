// The command rules the approval cards read: which PowerShell commands run
// unreviewed, and the package name pip is handed.

#include <gtest/gtest.h>

#include "tools/core/command_policy.h"

TEST(ClassifyPowerShellCommand, OnlyPlainReadingPipelinesRunUnreviewed) {
    struct Case {
        const char* command;
        bool autoRun;
        bool approval;
        const char* reason;
    } cases[] = {
        {"", false, false, "empty command"},
        {"  \n ", false, false, "empty command"},
        {"Get-ChildItem -Force", true, false, ""},
        {"gci src | Select-String 'TODO' | Measure-Object", true, false, ""},
        {"Get-Content a.txt; pwd", true, false, ""},
        {"Get-Content 'a|b.txt'", true, false, ""},
        {"Remove-Item build -Recurse", false, true, "runs a command outside the read-only inspection list"},
        {"Get-ChildItem | Remove-Item", false, true, "runs a command outside the read-only inspection list"},
        {"Get-Content a.txt > b.txt", false, true,
         "uses redirection, variables, sub-expressions or the call operator"},
        {"Get-Content $env:USERPROFILE", false, true,
         "uses redirection, variables, sub-expressions or the call operator"},
        {"echo \"$(Remove-Item x)\"", false, true,
         "uses redirection, variables, sub-expressions or the call operator"},
        {"& 'C:\\tool.exe'", false, true,
         "uses redirection, variables, sub-expressions or the call operator"},
        {"Get-Content 'unclosed", false, false, "malformed command"},
    };
    for (const Case& c : cases) {
        const PowerShellClassification verdict = ClassifyPowerShellCommand(c.command);
        EXPECT_EQ(verdict.auto_run, c.autoRun) << c.command;
        EXPECT_EQ(verdict.requires_approval, c.approval) << c.command;
        EXPECT_EQ(verdict.reason, c.reason) << c.command;
    }
}

TEST(NormalizePipPackageName, OnePlainNameWithItsAliases) {
    struct Case {
        const char* argument;
        const char* name;  // nullptr: refused
    } cases[] = {
        {"docx", "python-docx"},
        {" 'PIL' ", "pillow"},
        {"fitz", "pymupdf"},
        {"pptx", "python-pptx"},
        {"bs4", "beautifulsoup4"},
        {"Scikit_Learn", "scikit-learn"},
        {"zope.interface", "zope.interface"},
        {"\"requests\"\n", "requests"},
        {"requests==2.0", nullptr},
        {"-r requirements.txt", nullptr},
        {"--user x", nullptr},
        {"https://x.org/p.whl", nullptr},
        {"../pkg", nullptr},
        {"pkg[extra]", nullptr},
        {"-pkg", nullptr},
        {"pkg.", nullptr},
        {"", nullptr},
        {"two names", nullptr},
    };
    for (const Case& c : cases) {
        std::string name, error;
        const bool ok = NormalizePipPackageName(c.argument, name, error);
        EXPECT_EQ(ok, c.name != nullptr) << c.argument;
        if (c.name) {
            EXPECT_EQ(name, c.name);
            EXPECT_TRUE(error.empty());
        } else {
            EXPECT_TRUE(name.empty());
            EXPECT_FALSE(error.empty()) << c.argument;
        }
    }
}
