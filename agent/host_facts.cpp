/*
 * Turns the fixed Windows wording of prompt text into Linux wording by plain substring
 * replacement. LinuxHostFacts builds the table of text pairs afresh on every call, and
 * ApplyHostFacts passes a copy of the text through the rows one after another, so a later row
 * works on what the earlier ones left. Nothing is kept between calls, and a text that matches no
 * row comes back unchanged.
 */
#include "agent/host_facts.h"

#include "app/app_folders.h"
#include "app/path_helpers.h"

// Rows match byte for byte, so a row stops working when the prompt's wording changes and the row
// does not. The "\Notes" row includes the line end and therefore leaves a "\Notes" in mid-line
// alone.
std::vector<HostFact> LinuxHostFacts() {
    return {
        // Environment lines: the command tools run PowerShell 7 (pwsh).
        {"Host OS: Windows. PowerShell is the shell; paths use backslashes. Locale dates are m/d/yyyy.",
         "Host OS: Linux. PowerShell 7 (pwsh) is the shell; paths use forward slashes and an absolute path "
         "starts with /. File names are case-sensitive. Dates follow the system locale."},
        {"ENVIRONMENT: Host OS is Windows; PowerShell is the shell; paths use backslashes; locale dates are "
         "m/d/yyyy.",
         "ENVIRONMENT: Host OS is Linux; PowerShell 7 (pwsh) is the shell; paths use forward slashes and an "
         "absolute path starts with /; file names are case-sensitive; dates follow the system locale."},
        {"PS 5.1 UTF8 WRITES include a BOM; to write UTF-8 without a BOM use [System.IO.File]::WriteAllText "
         "with New-Object System.Text.UTF8Encoding($false).",
         "PowerShell 7 writes UTF-8 without a BOM; pass -Encoding utf8BOM only when a file must start with a "
         "BOM."},
        // Places on disk.
        {"%USERPROFILE%\\Corvantis\\NOTES.md", JoinPath(GetUserRootDir(), "NOTES.md")},
        {"C:\\, D:\\, %USERPROFILE%\\Desktop, Downloads, Documents",
         "/, /mnt, /media, ~/Desktop, ~/Downloads, ~/Documents"},
        {"C:\\, D:\\, the user's Desktop", "/, /mnt, /media, the user's Desktop"},
        {"D:\\ or %USERPROFILE%\\Desktop", "/mnt/data or ~/Desktop"},
        {"D:\\Music", "~/Music"},
        {"Vars\\read_0001.txt", "Vars/read_0001.txt"},
        {"& .\\Build.ps1", "& ./Build.ps1"},
        {"Extracted\\photos\\", "Extracted/photos/"},
        {"ends with \\*", "ends with /*"},
        {"Extracted\\archive\\file.cpp, Scripts\\helper.py, Documents\\report.md, PDFs\\extracted.md, "
         "Word\\document.md, ToolOutputs\\output.txt, and Spreadsheets\\report.xlsx",
         "Extracted/archive/file.cpp, Scripts/helper.py, Documents/report.md, PDFs/extracted.md, "
         "Word/document.md, ToolOutputs/output.txt, and Spreadsheets/report.xlsx"},
        // The project section's lanes.
        {"Inputs\\, Outputs\\, Workflows\\, Notes\\, Sources\\, Templates\\",
         "Inputs/, Outputs/, Workflows/, Notes/, Sources/, Templates/"},
        {"Workflows\\...", "Workflows/..."},
        {"\\Notes\n", "/Notes\n"},
        // The desktop's file browser.
        {"from File Explorer", "from the file manager"},
    };
}

std::string ApplyHostFacts(const std::string& text, const std::vector<HostFact>& facts) {
    std::string out = text;
    for (const HostFact& fact : facts) {
        // An empty search text is found at every position, so the loop below would never end.
        if (fact.windows.empty()) continue;
        size_t at = 0;
        while ((at = out.find(fact.windows, at)) != std::string::npos) {
            out.replace(at, fact.windows.size(), fact.linuxForm);
            // Continues behind the inserted text, so a replacement is not searched again by its
            // own row. With "D:\Music" found at 5, its 8 characters become the 7 of "~/Music" and
            // the search resumes at 12.
            at += fact.linuxForm.size();
        }
    }
    return out;
}
