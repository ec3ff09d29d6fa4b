// The window title: the chat's title cut on a character start, the project
// in front, "Corvantis" alone for a chat with nothing to name it by.

#include <gtest/gtest.h>

#include <string>

#include "frame/window_title.h"

namespace {

const std::string kSuffix = " - Corvantis";
// Written as escaped bytes so the lengths that the cutting cases count on do not depend on the
// encoding of the source.
const std::string kEAcute = "\xC3\xA9";                            // 2 bytes
const std::string kRobot = "\xF0\x9F\xA4\x96";                     // 4 bytes
// One byte over the longest project name that is shown whole.
const std::string kProjectName = "ProjectNameLongerThan28Bytes!";  // 29 bytes

// "[name] rest", appended piece by piece.
std::string InProject(const std::string& name, const std::string& rest) {
    std::string out = "[";
    out += name;
    out += "] ";
    out += rest;
    return out;
}

// The limits count bytes, not characters. A chat title over 40 bytes keeps at most 37 and a
// project name over 28 keeps at most 25, so the three dots never push either past its limit.
TEST(WindowTitleTest, TitlesAndProjectsAreCutOnCharacterStarts) {
    // When the cut falls inside a character, it moves back to that character's start. After 36
    // letters, a two-byte character fills bytes 37 and 38, so only the 36 letters stay; after 35
    // letters it ends at byte 37 and is kept. The project name follows the same rule: 24 letters
    // and a two-byte character would be split at byte 25, so 24 remain.
    const struct {
        const char* name;
        std::string chatTitle;
        bool inProject;
        std::string projectName;
        std::string expected;
    } cases[] = {
        {"41 bytes keep 37", std::string(41, 'a'), false, "", std::string(37, 'a') + "..." + kSuffix},
        {"40 bytes stay whole", std::string(40, 'b'), false, "", std::string(40, 'b') + kSuffix},
        {"a two-byte character across byte 37 goes whole", std::string(36, 'c') + kEAcute + "tail", false, "",
         std::string(36, 'c') + "..." + kSuffix},
        {"a four-byte character across byte 37 goes whole", std::string(34, 'd') + kRobot + "tail", false, "",
         std::string(34, 'd') + "..." + kSuffix},
        {"a character ending at byte 37 stays", std::string(35, 'e') + kEAcute + "tail", false, "",
         std::string(35, 'e') + kEAcute + "..." + kSuffix},
        {"untitled empty chat", "", false, "", "Corvantis"},
        {"the placeholder title is never shown", "Untitled conversation", false, "", "Corvantis"},
        {"long project name", "Chat", true, kProjectName,
         InProject(kProjectName.substr(0, 25) + "...", "Chat" + kSuffix)},
        {"28-byte project name stays whole", "Chat", true, std::string(28, 'p'),
         InProject(std::string(28, 'p'), "Chat" + kSuffix)},
        {"project name cut before a character", "Chat", true, std::string(24, 'q') + kEAcute + "xxxx",
         InProject(std::string(24, 'q') + "...", "Chat" + kSuffix)},
        {"project of an empty chat", "", true, "Proj", "[Proj] Corvantis"},
        {"a name without the project attached is not shown", "Chat", false, "Proj", "Chat" + kSuffix},
    };
    // The case name is streamed because several titles differ only in length and are hard to tell
    // apart in a failure.
    for (const auto& c : cases)
        EXPECT_EQ(FormatWindowTitle(c.chatTitle, c.inProject, c.projectName), c.expected) << c.name;
}

}  // namespace
