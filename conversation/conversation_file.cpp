/*
 * Turns a conversation into its JSON file and saves it. Save asks BuildSaveSnapshot for a copy of
 * the history's state, WriteConversationFile streams that snapshot through AppendFileText into a
 * temporary file, and only after the commit does the history take over the path and mark the
 * revision as saved. Messages held as shared JSON objects are flattened one at a time while
 * writing. BuildConversationFileText produces the same text in memory through the same writer.
 */
#include "conversation/conversation_file.h"

#include <Poco/Exception.h>

#include "app/conversation_folders.h"
#include "app/path_helpers.h"
#include "conversation/chat_message.h"
#include "conversation/conversation_title.h"
#include "conversation/json_text.h"
#include "platform/durable_file_writer.h"
#include "platform/fs.h"

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

constexpr int kFileVersion = 9;
// Placeholder title; BuildSaveSnapshot replaces it once a real one can be derived.
constexpr const char* kUntitled = "Untitled conversation";
constexpr const char* kSessionContextPrefix = "[Session context:";

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Writes one object member by member in the library's indented layout:
// members at `indent` spaces, the closing brace `step` spaces less.
class IndentedObject {
public:
    // With indent 2 and step 2 members stand at two spaces and the closing brace at column 0. The
    // object is open from here on, so Close must be called once after the last member.
    IndentedObject(std::string& out, unsigned indent, unsigned step)
        : m_out(out), m_indent(indent), m_step(step) {
        m_out += "{\n";
    }

    // Puts the comma before each member except the first, so left-out members leave no stray
    // comma. Members appear in call order, and repeated keys are not detected.
    void Key(const char* key) {
        if (m_count++ > 0) m_out += ",\n";
        m_out.append(m_indent, ' ');
        AppendJsonString(m_out, key);
        m_out += ": ";
    }
    void String(const char* key, const std::string& value) {
        Key(key);
        AppendJsonStringValidUtf8(m_out, value);
    }
    // The text goes out without quotes or escaping, so it must already be valid JSON, such as a
    // number or true.
    void Raw(const char* key, const std::string& text) {
        Key(key);
        m_out += text;
    }
    void Value(const char* key, const Var& value) {
        Key(key);
        const size_t start = m_out.size();
        AppendJsonValue(m_out, value, m_indent + m_step, static_cast<int>(m_step));
        // The value starts and ends with ASCII, so mending it alone mends
        // what mending the whole file would.
        const std::string_view written(m_out.data() + start, m_out.size() - start);
        if (!IsValidUtf8(written)) {
            const std::string repaired = RepairUtf8(std::string(written));
            // The repaired copy is made before this, because the view points into the buffer that
            // is now cut back to where the value began.
            m_out.resize(start);
            m_out += repaired;
        }
    }
    unsigned ChildIndent() const { return m_indent + m_step; }
    void Close() {
        if (m_count > 0) m_out += "\n";
        // An indent smaller than the step would wrap around as unsigned, so it is used as it is.
        m_out.append(m_indent >= m_step ? m_indent - m_step : m_indent, ' ');
        m_out += "}";
    }

private:
    std::string& m_out;
    unsigned m_indent;
    unsigned m_step;
    size_t m_count = 0;
};

void AppendArrayMember(IndentedObject& obj, const char* key, const std::string& json) {
    if (json.empty()) return;
    try {
        // Parsing comes before the key is written, so a bad text leaves no key without a value in
        // the output.
        Array::Ptr array = ParseJsonArrayText(json);
        if (!array.isNull()) obj.Value(key, array);
    } catch (const std::exception&) {
        // A text that is not an array leaves the member out.
    }
}

void AppendMessage(std::string& out, const SnapshotMessage& m, unsigned indent) {
    IndentedObject obj(out, indent, 2);
    // Members in ascending byte order of their names.
    AppendArrayMember(obj, "attachments", m.attachmentsJson);
    // Content and role are written even when empty; the other members appear only when they hold
    // something.
    obj.String("content", m.content);
    AppendArrayMember(obj, "cv_approvals", m.approvalsJson);
    AppendArrayMember(obj, "cv_responses_output", m.responsesOutputJson);
    AppendArrayMember(obj, "images", m.imagesJson);
    if (!m.model.empty()) obj.String("model", m.model);
    obj.String("role", m.role);
    if (!m.target.empty()) obj.String("target", m.target);
    if (!m.toolCallId.empty()) obj.String("tool_call_id", m.toolCallId);
    AppendArrayMember(obj, "tool_calls", m.toolCallsJson);
    AppendArrayMember(obj, "tool_images", m.toolImagesJson);
    obj.Close();
}

std::string SidecarText(const ConversationSnapshot& s) {
    return s.title + "\n\nCreated: " + s.createdAt + "\nUpdated: " + s.updatedAt + "\n";
}

}  // namespace

std::string FormatUtcTimestamp(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The result has 20 characters for four-digit years: time 0 gives "1970-01-01T00:00:00Z".
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string CurrentUtcTimestamp() {
    return FormatUtcTimestamp(std::time(nullptr));
}

// These words are the stored form and must match those in ThinkLevelFromFileName, or a saved level
// would read back as Unset.
const char* ThinkLevelFileName(ThinkLevel level) {
    switch (level) {
        case ThinkLevel::On:
            return "on";
        case ThinkLevel::Off:
            return "off";
        case ThinkLevel::Low:
            return "low";
        case ThinkLevel::Medium:
            return "medium";
        case ThinkLevel::High:
            return "high";
        default:
            // Unset has no word; the writer checks for the empty string and leaves "think" out.
            return "";
    }
}

ThinkLevel ThinkLevelFromFileName(const std::string& text) {
    if (text == "on") return ThinkLevel::On;
    if (text == "off") return ThinkLevel::Off;
    if (text == "low") return ThinkLevel::Low;
    if (text == "medium") return ThinkLevel::Medium;
    if (text == "high") return ThinkLevel::High;
    // Unknown or differently cased words count as Unset instead of failing.
    return ThinkLevel::Unset;
}

// Empty text means "no array" and gives null, while broken JSON or another JSON type throws.
// Callers must handle both.
Array::Ptr ParseJsonArrayText(const std::string& text) {
    if (text.empty()) return Array::Ptr();
    Var value;
    std::string error;
    if (!ParseJsonText(text, value, &error)) throw Poco::DataFormatException(error);
    Array::Ptr array = AsJsonArray(value);
    if (array.isNull()) throw Poco::DataFormatException("The JSON text is not an array.");
    return array;
}

std::string StringifyJsonArrayCompact(const Array::Ptr& array) {
    // Null becomes the empty string, which ParseJsonArrayText turns back into null. An empty array
    // stays distinct as a non-empty text.
    if (array.isNull()) return std::string();
    return JsonToCompactText(array);
}

namespace {

// Bytes gathered before they go to the file: small enough to stay in the
// cache, large enough that the write calls do not count.
constexpr size_t kWriteChunk = size_t(256) << 10;

// Writes the file text into `out`, offering it to `flush` after every
// message (flush may take the bytes and empty it; false stops the writing).
// Every string is repaired to valid UTF-8 as it is written: the texts were
// repaired on their way in, and this keeps even a stray byte from making the
// file unreadable to strict readers.
template <typename Flush>
bool AppendFileText(const ConversationSnapshot& s, std::string& out, Flush&& flush) {
    // The top level keeps the file's own member order.
    IndentedObject top(out, 2, 2);
    top.Raw("version", std::to_string(kFileVersion));
    top.String("title", s.title);
    top.String("created_at", s.createdAt);
    top.String("updated_at", s.updatedAt);
    if (!s.toolCwd.empty()) top.String("tool_cwd", s.toolCwd);
    // A timeout of 0 counts as not set and is left out.
    if (s.toolTimeoutMs != 0) top.Raw("tool_timeout_ms", std::to_string(s.toolTimeoutMs));
    if (s.thinkLevel != ThinkLevel::Unset && *ThinkLevelFileName(s.thinkLevel))
        top.String("think", ThinkLevelFileName(s.thinkLevel));
    // The project is written only with both an id and a root; the name alone is not enough.
    if (!s.projectId.empty() && !s.projectRoot.empty()) {
        top.String("project_id", s.projectId);
        top.String("project_name", s.projectName);
        top.String("project_root", s.projectRoot);
    }
    if (s.pinned) top.Raw("pinned", "true");
    if (s.archived) top.Raw("archived", "true");
    Array::Ptr models = new Array();
    for (const std::string& model : s.models) models->add(model);
    // Written even when the list is empty, unlike "model" below, which repeats its first entry.
    top.Value("models", models);
    if (!s.models.empty()) top.String("model", s.models.front());
    if (!s.modelSelection.empty()) top.String("model_selection", s.modelSelection);

    // "messages" in the library's array layout.
    top.Key("messages");
    // This is 4, so a message's braces stand at four spaces and its members at six.
    const unsigned itemIndent = top.ChildIndent();
    out += "[\n";
    bool first = true;
    auto append = [&](const SnapshotMessage& message) {
        if (!first) out += ",\n";
        first = false;
        out.append(itemIndent, ' ');
        AppendMessage(out, message, itemIndent + 2);
        // The callback may empty the buffer, so no offset into it may be kept across this call.
        // That works here because the message's object is closed and the top one holds only a
        // reference and its member count.
        return flush(out);
    };
    for (const SnapshotMessage& message : s.messagesFlat)
        if (!append(message)) return false;
    // One scratch message serves the whole loop, since flattening resets it first. Messages it
    // rejects are skipped before a comma is written.
    SnapshotMessage flat;
    for (const Object::Ptr& message : s.sharedMessages)
        if (FlattenSnapshotMessage(message, flat) && !append(flat)) return false;
    out += "\n";
    out.append(itemIndent - 2, ' ');
    out += "]";
    top.Close();
    return true;
}

}  // namespace

std::string BuildConversationFileText(const ConversationSnapshot& s) {
    std::string out;
    // The estimate only saves regrowth and need not be exact; a sixteenth is added on top for
    // characters that grow when escaped.
    size_t estimate = 1024;
    for (const SnapshotMessage& m : s.messagesFlat)
        estimate += m.content.size() + m.toolCallsJson.size() + m.attachmentsJson.size() +
                    m.responsesOutputJson.size() + m.toolImagesJson.size() + m.imagesJson.size() +
                    m.approvalsJson.size() + 128;
    for (const Object::Ptr& m : s.sharedMessages) {
        const Var* content = FindJsonMember(*m, "content");
        estimate += 128;
        if (content && content->type() == typeid(std::string))
            estimate += content->extract<std::string>().size();
    }
    out.reserve(estimate + estimate / 16);
    // This callback keeps all the text in the buffer and never stops the writing, so the result
    // needs no check.
    AppendFileText(s, out, [](std::string&) { return true; });
    return out;
}

bool WriteConversationFile(const ConversationSnapshot& snapshot, bool durable) {
    if (snapshot.path.empty()) return false;
    // The text goes to the temporary file a chunk at a time as it is built,
    // so a large conversation is never held twice in memory.
    platform::DurableWriteOptions options;
    options.durable = durable;
    platform::DurableFileWriter file(snapshot.path, options);
    if (!file.Ok()) return false;
    std::string chunk;
    // The spare quarter, 64 KiB, takes the message that carries the buffer past the chunk size
    // without a new allocation in the usual case.
    chunk.reserve(kWriteChunk + kWriteChunk / 4);
    try {
        const bool built = AppendFileText(snapshot, chunk, [&file](std::string& out) {
            // Checked only between messages, so a message larger than a chunk is written in one
            // piece.
            if (out.size() < kWriteChunk) return true;
            const bool ok = file.Write(out.data(), out.size());
            // Without clearing, the same bytes would be written again with the next chunk.
            out.clear();
            return ok;
        });
        if (!built) return false;
    } catch (const std::exception&) {
        return false;  // the writer removes its temporary file
    }
    // The last messages below the chunk size and the closing brackets are still in the buffer
    // here. The commit comes after them, so a failure up to this point reports false.
    if (!file.Write(chunk.data(), chunk.size()) || !file.Commit()) return false;
    // Comes after the commit and its result is ignored: the conversation is already saved, and a
    // missing title file does not undo that.
    if (!snapshot.titleSidecarPath.empty())
        WriteFileAtomically(snapshot.titleSidecarPath, SidecarText(snapshot), false, nullptr);
    return true;
}

// Copies a JSON message into plain strings and returns false for one that is not worth a place in
// the file. A message with only a role and a model is dropped; one with an empty content but a
// tool call id is kept. After false the output is only partly filled and must not be used.
bool FlattenSnapshotMessage(const Object::Ptr& message, SnapshotMessage& flat) {
    const Object& m = *message;
    flat = SnapshotMessage();
    flat.content = MessageContent(m);
    if (const Var* id = FindJsonMember(m, "tool_call_id")) ReadJsonText(*id, flat.toolCallId);
    flat.attachmentsJson = StringifyJsonArrayCompact(MessageArray(m, "attachments"));
    flat.imagesJson = StringifyJsonArrayCompact(MessageArray(m, "images"));
    const bool hasCalls = FindJsonMember(m, "tool_calls") != nullptr;
    if (hasCalls) flat.toolCallsJson = StringifyJsonArrayCompact(MessageArray(m, "tool_calls"));
    // Kept by what the file will hold, not by the members the message had:
    // an empty id or a member that is no array is not written, and a
    // message kept for it alone would vanish on the next load.
    if (flat.content.empty() && flat.toolCallsJson.empty() && flat.toolCallId.empty() &&
        flat.imagesJson.empty() && flat.attachmentsJson.empty())
        return false;
    flat.role = MessageRole(m);
    flat.model = GetMessageModel(message);
    flat.target = GetMessageTarget(message);
    // These items are kept only for a message that has a "tool_calls" member.
    if (hasCalls)
        flat.responsesOutputJson = StringifyJsonArrayCompact(MessageArray(m, "cv_responses_output"));
    flat.toolImagesJson = StringifyJsonArrayCompact(MessageArray(m, "tool_images"));
    flat.approvalsJson = StringifyJsonArrayCompact(MessageArray(m, kApprovalsMember));
    return true;
}

bool ChatHistory::BuildSaveSnapshot(const std::string& pathOverride, const std::vector<std::string>& models,
                                    ConversationSnapshot& out, bool touch) {
    const std::string path = pathOverride.empty() ? m_filePath : pathOverride;
    if (path.empty()) return false;
    // The same test as in the writer, so a project that would not be written does not count as a
    // reason to save.
    const bool hasProject = !m_projectId.empty() && !m_projectRoot.empty();
    // An untouched empty conversation creates no file. Once it has a file path it is saved even
    // when empty, so the file follows the emptied state.
    if (m_messages.empty() && !hasProject && !m_pinned && !m_archived && m_toolCwd.empty() &&
        m_toolTimeoutMs == 0 && m_filePath.empty())
        return false;

    // Runs before the messages, times and change counter are read, so what it changes in them is
    // part of this snapshot.
    FlushStreamingText();
    if (m_createdAt.empty()) m_createdAt = CurrentUtcTimestamp();
    // With touch false the pending flag stays set, and the next touching save stamps the time. A
    // conversation without any update time takes its creation time.
    if (touch && m_updatedAtPending) {
        m_updatedAt = CurrentUtcTimestamp();
        m_updatedAtPending = false;
    } else if (m_updatedAt.empty()) {
        m_updatedAt = m_createdAt;
    }
    const std::string derived = DeriveTitleFromFirstUserMessage();
    // Only an empty, placeholder or session-context title is replaced, and only by a real derived
    // one; other titles are kept. The history's own title changes too, not just the snapshot's.
    if ((m_title.empty() || m_title == kUntitled || StartsWith(m_title, kSessionContextPrefix)) &&
        derived != kUntitled)
        m_title = derived;

    ConversationSnapshot snap;
    snap.path = path;
    snap.title = m_title;
    snap.createdAt = m_createdAt;
    snap.updatedAt = m_updatedAt;
    snap.toolCwd = m_toolCwd;
    snap.toolTimeoutMs = m_toolTimeoutMs;
    snap.thinkLevel = m_thinkLevel;
    snap.projectId = m_projectId;
    snap.projectName = m_projectName;
    snap.projectRoot = m_projectRoot;
    snap.pinned = m_pinned;
    snap.archived = m_archived;
    snap.modelSelection = m_modelSelection;
    snap.models = models;
    // Taken together with the state it describes. Save later passes this number to MarkSaved, not
    // the counter's value after the write.
    snap.revision = m_changeCounter;

    // The snapshot holds pointers to the message objects, so the texts are not copied here; they
    // are read when the file is written.
    snap.sharedMessages = m_messages;

    const std::string folder = GetConversationFolder(path);
    // Without an existing conversation folder the path stays empty, and the writer then skips the
    // title file.
    if (!folder.empty() && platform::IsDirectory(folder))
        snap.titleSidecarPath = JoinPath(folder, "_title.txt");
    out = std::move(snap);
    return true;
}

bool ChatHistory::Save(const std::string& pathOverride, const std::vector<std::string>& models, bool touch) {
    ConversationSnapshot snapshot;
    if (!BuildSaveSnapshot(pathOverride, models, snapshot, touch)) return false;
    if (!WriteConversationFile(snapshot, true)) return false;
    // Adopted only after the write succeeded, so a failed save under a new name leaves the history
    // tied to its old file.
    m_filePath = snapshot.path;
    MarkSaved(snapshot.revision);
    return true;
}

bool ChatHistory::SaveWithModel(const std::string& path, const std::string& model) {
    return Save(path, {model}, true);
}
