#include "frame/window_title.h"

#include "app/path_helpers.h"
#include "conversation/conversation_title.h"
#include "frame/window_command_texts.h"

namespace {

constexpr size_t kMaxTitleBytes = 40;
constexpr size_t kTitleCutBytes = 37;
constexpr size_t kMaxProjectBytes = 28;
constexpr size_t kProjectCutBytes = 25;

// Title bars draw bytes of a split character as boxes: the cut moves back
// to the character's first byte.
std::string Shortened(const std::string& text, size_t limit, size_t cut) {
    if (text.size() <= limit) return text;
    return text.substr(0, Utf8SafeCutLength(text, cut)) + "...";
}

}  // namespace

std::string FormatWindowTitle(const std::string& chatTitle, bool inProject, const std::string& projectName) {
    std::string title = kWindowTitle;
    if (!chatTitle.empty() && chatTitle != kUntitledConversation)
        title = Shortened(chatTitle, kMaxTitleBytes, kTitleCutBytes) + kWindowTitleSuffix;
    if (inProject) title = "[" + Shortened(projectName, kMaxProjectBytes, kProjectCutBytes) + "] " + title;
    return title;
}
