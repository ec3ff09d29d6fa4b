/*
 * Edits the messages and settings of a conversation and keeps its save state in step. Message
 * edits go through CountMessageChange, which also marks the update stamp as due, while settings
 * use MarkChanged alone. Additions to an existing message go to the last one through WritableLast.
 * Streamed text gathers in m_streamText and reaches the message in steps, so FlushStreamingText
 * must run before the stored content is relied on. The buffer must also be emptied before the next
 * reply starts, or the old text would be written into it.
 */
#include "conversation/chat_history.h"

#include "app/path_helpers.h"
#include "conversation/json_text.h"

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

constexpr uint64_t kStreamWriteBytes = 4096;

// Tool calls and Responses items arrive as JSON text from the transport.
// Malformed UTF-8 is repaired before parsing so the stored values stay valid.
Array::Ptr ParseNonEmptyArray(const std::string& json) {
    Var parsed;
    if (!ParseJsonText(ValidUtf8(json), parsed)) return Array::Ptr();
    Array::Ptr array = AsJsonArray(parsed);
    // An empty array is treated like unreadable text, so callers leave the member out. This
    // matters for "tool_calls", whose mere presence makes IsLastAssistantEmpty return false.
    if (array.isNull() || array->size() == 0) return Array::Ptr();
    return array;
}

}  // namespace

void ChatHistory::MarkChanged() {
    m_dirty = true;
    ++m_changeCounter;
}

void ChatHistory::CountMessageChange() {
    MarkChanged();
    m_updatedAtPending = true;
}

// The list must not be empty, as back() has no defined result then. The copy is shallow: nested
// arrays are still shared with the snapshot, so callers must replace a whole member and not edit
// an array inside it.
Object& ChatHistory::WritableLast() {
    Object::Ptr& last = m_messages.back();
    if (last.referenceCount() > 1) last = new Object(*last);
    return *last;
}

bool ChatHistory::LastIsAssistant() const {
    return !m_messages.empty() && MessageRole(*m_messages.back()) == "assistant";
}

// Optional members are left out when they have no value, instead of being stored empty.
void ChatHistory::AppendUserMessage(const std::string& content, const std::string& target,
                                    const std::vector<AttachmentInfo>& attachments) {
    Object::Ptr message = MakeMessageObject("user", ValidUtf8(content), std::string());
    if (!target.empty()) message->set("target", ValidUtf8(target));
    if (!attachments.empty()) {
        Array::Ptr list = new Array();
        for (const AttachmentInfo& info : attachments) {
            Object::Ptr entry = new Object();
            entry->set("kind", std::string(AttachmentKindJsonName(info.kind)));
            entry->set("filename", ValidUtf8(info.filename));
            entry->set("mime_type", ValidUtf8(info.mimeType));
            entry->set("byte_size", Poco::Int64(info.byteSize));
            if (!info.storagePath.empty()) entry->set("storage_path", ValidUtf8(info.storagePath));
            list->add(entry);
        }
        message->set("attachments", list);
    }
    m_messages.push_back(message);
    CountMessageChange();
}

void ChatHistory::AppendAssistantMessage(const std::string& content, const std::string& model) {
    m_messages.push_back(MakeMessageObject("assistant", ValidUtf8(content), ValidUtf8(model)));
    CountMessageChange();
}

// A tool result is stored with the role "user" and told apart by its "tool_call_id". After it the
// last message is no longer the assistant's, so calls, images or streamed text for the reply must
// be added before this.
void ChatHistory::AppendToolResult(const std::string& toolCallId, const std::string& content,
                                   const std::vector<ToolImageRef>& images) {
    Object::Ptr message = MakeMessageObject("user", ValidUtf8(content), std::string());
    if (!toolCallId.empty()) message->set("tool_call_id", ValidUtf8(toolCallId));
    Array::Ptr imageArray = MakeToolImagesArray(images);
    if (imageArray->size() > 0) message->set("tool_images", imageArray);
    m_messages.push_back(message);
    CountMessageChange();
    // Has to follow the push, because the cards go to whatever message is last.
    AttachAnsweredApprovals();
}

// With no message to hold them, the cards stay queued for a later call. Once attached, the queue
// is emptied so that they don't appear on the next result as well.
void ChatHistory::AttachAnsweredApprovals() {
    if (m_answeredApprovals.empty() || m_messages.empty()) return;
    Array::Ptr cards = new Array;
    for (const Object::Ptr& card : m_answeredApprovals) cards->add(card);
    WritableLast().set(kApprovalsMember, cards);
    m_answeredApprovals.clear();
    CountMessageChange();
}

void ChatHistory::NoteAnsweredApproval(const Object::Ptr& card) {
    if (card) m_answeredApprovals.push_back(card);
}

// Does nothing unless the last message is the assistant's. The new array replaces any calls stored
// there before.
void ChatHistory::AppendAssistantToolCalls(const std::string& toolCallsJson) {
    if (toolCallsJson.empty() || !LastIsAssistant()) return;
    Array::Ptr calls = ParseNonEmptyArray(toolCallsJson);
    if (calls.isNull()) return;
    WritableLast().set("tool_calls", calls);
    CountMessageChange();
}

void ChatHistory::AppendAssistantResponsesOutput(const std::string& outputJson) {
    if (outputJson.empty() || !LastIsAssistant()) return;
    Array::Ptr items = ParseNonEmptyArray(outputJson);
    if (items.isNull()) return;
    WritableLast().set("cv_responses_output", items);
    CountMessageChange();
}

void ChatHistory::AppendAssistantImages(const std::vector<std::string>& paths) {
    if (paths.empty() || !LastIsAssistant()) return;
    Array::Ptr array = new Array();
    for (const std::string& path : paths)
        if (!path.empty()) array->add(ValidUtf8(path));
    // A list of nothing but empty paths leaves the message as it was and doesn't count as a
    // change.
    if (array->size() == 0) return;
    WritableLast().set("images", array);
    CountMessageChange();
}

// Unlike the assistant additions, this takes a last message of any role, so images can join a tool
// result.
void ChatHistory::AttachToolImages(const std::vector<ToolImageRef>& images) {
    if (images.empty() || m_messages.empty()) return;
    Array::Ptr array = MakeToolImagesArray(images);
    if (array->size() == 0) return;
    WritableLast().set("tool_images", array);
    CountMessageChange();
}

// Collects the reply and rewrites the stored content only after at least 4096 new bytes, which
// avoids repairing and copying the whole text for each chunk. With chunks of 1500 bytes the
// pending count goes 1500, 3000, 4500; the third chunk writes all 4500 bytes and sets the count
// back to 0.
void ChatHistory::AppendStreamingText(const std::string& text) {
    if (text.empty() || !LastIsAssistant()) return;
    m_streamText += text;
    m_streamPending += text.size();
    // Counted for each chunk, even when nothing is written yet. That is why FlushStreamingText
    // counts no change of its own.
    CountMessageChange();
    if (m_streamPending >= kStreamWriteBytes) {
        // A chunk may end inside a character; the stored copy is repaired and
        // the next write replaces it whole.
        SetMessageString(WritableLast(), "content", ValidUtf8(m_streamText));
        m_streamPending = 0;
    }
}

// Writes out the rest that stayed below the step size. m_streamText is kept, so chunks that arrive
// later extend the same reply and the next write still holds all of it.
void ChatHistory::FlushStreamingText() {
    if (m_streamPending == 0) return;
    if (LastIsAssistant()) SetMessageString(WritableLast(), "content", ValidUtf8(m_streamText));
    m_streamPending = 0;
}

// Replaces whatever was streamed with a final text.
void ChatHistory::SetLastAssistantContent(const std::string& text) {
    if (LastIsAssistant()) {
        SetMessageString(WritableLast(), "content", ValidUtf8(text));
        CountMessageChange();
    }
    // Cleared even when there was no assistant message to change; a later chunk would otherwise be
    // added to the old text.
    m_streamText.clear();
    m_streamPending = 0;
}

void ChatHistory::RemoveLastAssistantMessage() {
    if (LastIsAssistant()) {
        m_messages.pop_back();
        CountMessageChange();
    }
    m_streamText.clear();
    m_streamPending = 0;
}

bool ChatHistory::LastMessageHasRole(const std::string& role) const {
    return !m_messages.empty() && MessageRole(*m_messages.back()) == role;
}

// Tool calls or streamed text not yet written to the message both count as content here.
bool ChatHistory::IsLastAssistantEmpty() const {
    if (!LastIsAssistant()) return false;
    const Object& last = *m_messages.back();
    if (FindJsonMember(last, "tool_calls") || !m_streamText.empty()) return false;
    return MessageContent(last).empty();
}

// Searches backwards for the newest assistant message, which need not be the last one.
std::string ChatHistory::LastAssistantContent() const {
    for (size_t i = m_messages.size(); i-- > 0;) {
        if (MessageRole(*m_messages[i]) != "assistant") continue;
        // While a reply streams in, the buffer can be ahead of the stored content, so it is
        // preferred, but only for the last message, the one it belongs to.
        if (i + 1 == m_messages.size() && !m_streamText.empty()) return m_streamText;
        return MessageContent(*m_messages[i]);
    }
    return std::string();
}

// A rough size, not an exact one: content bytes, an allowance for tool calls and 40 bytes per
// message. A message with 100 bytes of content and one call with a 9-byte name and 30 bytes of
// arguments gives 100 + (64 + 9 + 30) + 40 = 243.
uint64_t ChatHistory::EstimateContextBytes() const {
    uint64_t total = 0;
    for (const Object::Ptr& message : m_messages) {
        if (const Var* content = FindJsonMember(*message, "content")) {
            if (content->type() == typeid(std::string)) {
                total += content->extract<std::string>().size();
            } else {
                std::string text;
                // Content that isn't a plain string is measured by its JSON text.
                if (ReadJsonText(*content, text)) total += text.size();
            }
        }
        if (FindJsonMember(*message, "tool_calls")) {
            uint64_t calls = 0;
            if (Array::Ptr array = MessageArray(*message, "tool_calls")) {
                for (auto it = array->begin(); it != array->end(); ++it) {
                    calls += 64;
                    Object::Ptr call = AsJsonObject(*it);
                    if (call.isNull()) continue;
                    const Var* fn = FindJsonMember(*call, "function");
                    Object::Ptr function = fn ? AsJsonObject(*fn) : Object::Ptr();
                    if (function.isNull()) continue;
                    if (const std::string* name = FindJsonString(*function, "name")) calls += name->size();
                    if (const std::string* args = FindJsonString(*function, "arguments"))
                        calls += args->size();
                }
            }
            // If "tool_calls" is present but yields no entries, a flat 200 is added instead.
            total += calls == 0 ? 200 : calls;
        }
        total += 40;
    }
    return total + m_streamText.size();
}

// Ends in a clean state with the change counter at 0, not as a change to be saved. The active
// working directory and the context calibration are left as they are.
void ChatHistory::Clear() {
    m_messages.clear();
    m_streamText.clear();
    m_filePath.clear();
    m_title.clear();
    m_createdAt.clear();
    m_updatedAt.clear();
    m_toolCwd.clear();
    m_projectId.clear();
    m_projectName.clear();
    m_projectRoot.clear();
    m_modelSelection.clear();
    m_streamPending = 0;
    m_toolTimeoutMs = 0;
    m_thinkLevel = ThinkLevel::Unset;
    m_reasoningDialect = kReasoningOpenRouter;
    m_changeCounter = 0;
    m_useResponses = false;
    m_pinned = false;
    m_archived = false;
    m_trustAllTools = false;
    m_dirty = false;
    m_updatedAtPending = false;
    m_approvedTools.clear();
    m_grantedWriteRoots.clear();
}

// True means the path is on the list, whether added now or there already; only an empty path gives
// false. Paths are compared by PathKey but stored as given.
bool ChatHistory::AddGrantedWriteRoot(const std::string& path) {
    if (path.empty()) return false;
    const std::string key = PathKey(path);
    for (const std::string& root : m_grantedWriteRoots)
        if (PathKey(root) == key) return true;
    m_grantedWriteRoots.push_back(path);
    return true;
}

void ChatHistory::SetActiveWorkingDirectory(const std::string& directory) {
    if (directory == m_activeWorkingDirectory) return;
    m_activeWorkingDirectory = directory;
    // The remembered paths are relative to the old directory and would point to the wrong place
    // from the new one.
    m_elidedBodyPaths.clear();
}

bool ChatHistory::IsToolPreApproved(const std::string& toolName) const {
    // Must stay ahead of the trust-all test, so that this tool is not pre-approved even when all
    // tools are trusted or it was approved by name.
    if (toolName == "python_install_package") return false;
    if (m_trustAllTools) return true;
    if (toolName.empty()) return false;
    return m_approvedTools.count(toolName) > 0;
}

void ChatHistory::SetTitle(const std::string& title) {
    if (title == m_title) return;
    m_title = title;
    MarkChanged();
}

void ChatHistory::SetPinned(bool pinned) {
    if (pinned == m_pinned) return;
    m_pinned = pinned;
    MarkChanged();
}

void ChatHistory::SetArchived(bool archived) {
    if (archived == m_archived) return;
    m_archived = archived;
    MarkChanged();
}

void ChatHistory::SetThinkLevel(ThinkLevel level) {
    if (level == m_thinkLevel) return;
    m_thinkLevel = level;
    MarkChanged();
}

void ChatHistory::SetToolCwd(const std::string& directory) {
    if (directory == m_toolCwd) return;
    m_toolCwd = directory;
    MarkChanged();
}

void ChatHistory::SetToolTimeoutMs(uint32_t timeoutMs) {
    if (timeoutMs == m_toolTimeoutMs) return;
    m_toolTimeoutMs = timeoutMs;
    MarkChanged();
}

void ChatHistory::SetProject(const std::string& id, const std::string& name, const std::string& root) {
    if (id == m_projectId && name == m_projectName && root == m_projectRoot) return;
    m_projectId = id;
    m_projectName = name;
    m_projectRoot = root;
    MarkChanged();
}

void ChatHistory::ClearProject() {
    if ((m_projectId.empty() || m_projectRoot.empty()) && m_projectName.empty()) return;
    m_projectId.clear();
    m_projectName.clear();
    m_projectRoot.clear();
    MarkChanged();
}

void ChatHistory::NoteAttachmentsChanged() {
    MarkChanged();
}

void ChatHistory::SetRequestTarget(ReasoningDialect dialect, bool useResponses) {
    m_reasoningDialect = dialect;
    m_useResponses = useResponses;
}

void ChatHistory::ResetStreamingText() {
    m_streamText.clear();
    m_streamPending = 0;
}

void ChatHistory::RestoreStamps(const std::string& createdAt, const std::string& updatedAt) {
    m_createdAt = createdAt;
    m_updatedAt = updatedAt;
}

// The counter shows whether an edit came in while the save was running. If revision 7 was written
// and the counter has moved to 8, the history stays dirty and the newer edit still gets saved.
void ChatHistory::MarkSaved(uint64_t revision) {
    if (m_changeCounter == revision) m_dirty = false;
}

bool ChatHistory::UpdateCalibration(const std::string& model, uint64_t requestBytes, int64_t promptTokens,
                                    bool dropOnly) {
    return UpdateContextCalibration(m_calibration, model, requestBytes, promptTokens, dropOnly);
}
