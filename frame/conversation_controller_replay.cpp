// Rebuilding the transcript from the open conversation's stored messages.

#include <exception>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Logger.h>

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/conversation_folders.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "conversation/chat_message.h"
#include "frame/conversation_controller.h"
#include "frame/model_switcher.h"
#include "frame/replay_parse.h"
#include "models/model_ids.h"
#include "platform/fs.h"
#include "tools/core/tool_block.h"
#include "widgets/chat_display.h"

namespace {

// Opening of a user message that carries context ahead of the typed text. ReplayConversation
// compares it with the first characters only, so the same words further into a message leave that
// message whole.
constexpr const char* kSessionContextPrefix = "[Session context:";

// A missing key and a JSON null both read as "", so callers test only for empty text. A value of
// another type is converted, and a conversion that throws is left to the try block around each
// caller.
std::string TextOf(const Poco::JSON::Object::Ptr& message, const std::string& key) {
    if (!message->has(key) || message->isNull(key)) return std::string();
    return message->get(key).convert<std::string>();
}

// Strictly below `root`: the root itself does not count, nor does anything when `root` is empty.
// Both paths must already be resolved, since this compares plain text and would not see through
// ".." or a link.
bool IsInside(const std::string& real, const std::string& root) {
    if (root.empty() || real.size() <= root.size() || real.compare(0, root.size(), root) != 0) return false;
    // The character after the prefix must be a separator. With root "/data/conv",
    // "/data/conv2/a.png" passes the prefix test, but its character at index 10 is '2', so it is
    // outside. A root ending in '/', such as "/", has already matched its separator.
    return root.back() == '/' || real[root.size()] == '/';
}

// `root` + "/" + `name`, or "" when the name leads out of `root`: by its
// spelling ("..", absolute) or, for a file that exists, through a link. A
// conversation file from elsewhere must not show pictures from elsewhere.
std::string PictureUnder(const std::string& root, const std::string& name) {
    if (root.empty() || !IsFolderRelativeName(name)) return std::string();
    const std::string path = root + "/" + name;
    const std::string real = RealPath(path);
    // An empty resolved path means there is no file to check, so the joined path is still returned
    // and the caller decides what to do with it. The root is resolved too, because a conversation
    // folder reached through a link would otherwise never match its own files.
    if (!real.empty() && !IsInside(real, RealPath(root))) return std::string();
    return path;
}

// "[🖼 a.png, 📄 notes.txt] " and the pictures of the message's images.
std::string AttachmentSummary(const Poco::JSON::Object::Ptr& message, const std::string& conversationFolder,
                              std::vector<std::string>& pictures) {
    // Declared outside the try so that a throw halfway through the list keeps the entries already
    // gathered, both here and in `pictures`.
    std::string summary;
    try {
        if (!message->has("attachments") || message->isNull("attachments")) return summary;
        Poco::JSON::Array::Ptr items = message->getArray("attachments");
        if (!items) return summary;
        for (size_t i = 0; i < items->size(); ++i) {
            Poco::JSON::Object::Ptr item = items->getObject(static_cast<unsigned>(i));
            if (!item) continue;
            const std::string kind = TextOf(item, "kind");
            const std::string name = TextOf(item, "filename");
            std::string part;
            if (kind == "image") {
                part = GLYPH_PICTURE " " + (name.empty() ? std::string("image") : name);
                const std::string stored = TextOf(item, "storage_path");
                if (!stored.empty()) {
                    std::string path = PictureUnder(conversationFolder, stored);
                    // The stored path is tried under the conversation's own folder first, then
                    // under the common conversations folder. The second result replaces the first
                    // even when no file exists there, so `pictures` can receive the path of a
                    // missing file.
                    if (path.empty() || !platform::IsRegularFile(path))
                        path = PictureUnder(GetConversationsDir(), stored);
                    if (!path.empty()) pictures.push_back(path);
                }
            } else if (kind == "text_file") {
                part = GLYPH_PAGE " " + (name.empty() ? std::string("text file") : name);
            }
            // Any other kind leaves `part` empty and is dropped here, before the separator is
            // added, so it leaves no stray comma.
            if (part.empty()) continue;
            if (!summary.empty()) summary += ", ";
            summary += part;
        }
    } catch (...) {
        // A broken attachment list leaves the message's text alone.
    }
    return summary;
}

// The message's generated pictures, stored relative to the conversation folder.
std::vector<std::string> AssistantPictures(const Poco::JSON::Object::Ptr& message,
                                           const std::string& conversationFolder) {
    std::vector<std::string> pictures;
    try {
        if (!message->has("images") || message->isNull("images")) return pictures;
        Poco::JSON::Array::Ptr items = message->getArray("images");
        if (!items) return pictures;
        for (size_t i = 0; i < items->size(); ++i) {
            const Poco::Dynamic::Var item = items->get(static_cast<unsigned>(i));
            // Checked first because extract throws on a type mismatch, which would end the loop
            // and lose the pictures after this entry.
            if (!item.isString()) continue;
            const std::string path = PictureUnder(conversationFolder, item.extract<std::string>());
            if (!path.empty()) pictures.push_back(path);
        }
    } catch (...) {
        // A broken picture list leaves the reply's text alone.
    }
    return pictures;
}

}  // namespace

// Walks the stored messages in order and appends each to the display according to its role. It
// only reads the history. Each message has its own try block, so a broken one costs a warning and
// the rest still appear.
void ConversationController::ReplayConversation() {
    ChatHistory* history = m_history.get();
    if (!history || !m_display) return;
    auto warn = [this](const std::string& line) {
        if (m_app && m_app->Logger()) m_app->Logger()->warning(line);
    };
    const std::string folder = GetConversationFolder(history->GetFilePath());
    const std::string activeModel = m_switcher ? m_switcher->ActiveModelId() : std::string();
    const wxColour replyColour = m_app ? m_app->Theme().assistantName : wxColour(125, 212, 160);

    for (const Poco::JSON::Object::Ptr& message : history->GetMessages()) {
        if (!message) continue;
        try {
            if (!message->has("role") || !message->has("content") || message->isNull("role") ||
                message->isNull("content")) {
                warn("Skipping malformed conversation message during replay: missing role/content");
                continue;
            }
            const std::string role = TextOf(message, "role");
            const std::string content = TextOf(message, "content");
            // Empty messages draw nothing, except a reply that may consist of generated pictures
            // alone.
            if (content.empty() && !(role == "assistant" && message->has("images"))) continue;

            if (role == "user") {
                // The approval cards answered for the call come back first,
                // with their outcome.
                if (Poco::JSON::Array::Ptr cards = MessageArray(*message, kApprovalsMember))
                    for (size_t i = 0; i < cards->size(); ++i) {
                        Poco::JSON::Object::Ptr card = cards->getObject(static_cast<unsigned>(i));
                        ToolBlock answered;
                        if (card && AnsweredCardFromJson(*card, answered))
                            m_display->AppendToolBlock(answered, false);
                    }
                // A saved tool result comes back as its card, folded as a
                // finished one is.
                ToolBlock block;
                // Tool results are stored under the user role, so this test must come before the
                // text is treated as something the user typed.
                if (ParseSavedToolBlock(content, block)) {
                    m_display->AppendToolBlock(block, false);
                    continue;
                }
                std::string text = content;
                if (text.rfind(kSessionContextPrefix, 0) == 0) {
                    const size_t blank = text.find("\n\n");
                    // Cuts through the first blank line: "[Session context: x]\n\nHello" has it at
                    // index 20, so the text from index 22, "Hello", remains. Later blank lines
                    // belong to the user and stay. With no blank line the whole message is context
                    // and is not shown.
                    text = blank == std::string::npos ? std::string() : text.substr(blank + 2);
                    if (text.empty()) continue;
                }
                std::vector<std::string> pictures;
                const std::string summary = AttachmentSummary(message, folder, pictures);
                // Added after the context is cut, because a leading "[" summary would hide the
                // prefix from the test above.
                if (!summary.empty()) text = "[" + summary + "] " + text;
                m_display->AppendUserMessage(text, TextOf(message, "target"), pictures);
            } else if (role == "assistant") {
                std::string model = TextOf(message, "model");
                // A reply stored without its model is labelled with the one active now.
                if (model.empty()) model = activeModel;
                if (!content.empty())
                    m_display->AppendAssistantMessage(ModelDisplayName(model), content, replyColour);
                const std::vector<std::string> pictures = AssistantPictures(message, folder);
                if (!pictures.empty()) m_display->AppendImages(pictures);
            } else if (role == "system") {
                // These instructions stay in the stored history but are not shown in the
                // transcript.
                if (content.rfind("Goal continuation instruction:", 0) == 0) continue;
                m_display->AppendSystemMessage(content);
            } else if (role == "tool") {
                // This history stores tool results as user messages; a "tool" message
                // from another writer is passed over without a warning.
            } else {
                warn("Skipping conversation message with unknown role during replay: " + role);
            }
        } catch (const std::exception& e) {
            warn(std::string("Skipping malformed conversation message during replay: ") + e.what());
        } catch (...) {
            warn("Skipping malformed conversation message during replay: unknown error");
        }
    }
}
