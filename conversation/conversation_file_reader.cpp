/*
 * Restores a ChatHistory from the JSON text of a saved conversation. ReadConversation parses the
 * text and fills a LoadedConversation, passing each message through NormalizeMessage; LoadFromFile
 * then moves the result into the history. Because the two stages are separate, a file rejected
 * halfway leaves the open conversation as it was. An absent root member keeps its default, while a
 * badly typed one mostly rejects the file. The parsed message objects become the history's own
 * messages, so the code edits them in place before handing them over.
 */
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include <Poco/Exception.h>

#include "platform/fs.h"
#include "app/conversation_folders.h"
#include "conversation/conversation_file.h"
#include "conversation/chat_message.h"
#include "conversation/conversation_title.h"
#include "conversation/file_kinds.h"
#include "conversation/json_text.h"

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

// Everything a file gives, applied to the history only once all of it read.
struct LoadedConversation {
    std::string title;
    std::string createdAt;
    std::string updatedAt;
    std::string toolCwd;
    uint32_t toolTimeoutMs = 0;
    ThinkLevel think = ThinkLevel::Unset;
    std::string projectId, projectName, projectRoot;
    bool pinned = false;
    bool archived = false;
    std::string modelSelection;
    std::vector<std::string> models;
    std::vector<Object::Ptr> messages;
};

// A Var can hold a JSON object or array by handle or by value, so both forms are tested. ReadFlag
// and ReadTimeout use this to refuse containers before they try a conversion.
bool IsContainer(const Var& v) {
    const std::type_info& t = v.type();
    return t == typeid(Object::Ptr) || t == typeid(Array::Ptr) || t == typeid(Object) || t == typeid(Array);
}

// Accepts a boolean, a number (nonzero is true) or one of four words in any letter case. Text is
// matched by word and not by number, so the number 2 gives true but the text "2" is refused. On
// failure out keeps its value.
bool ReadFlag(const Var& v, bool& out) {
    if (v.isEmpty() || IsContainer(v)) return false;
    if (v.type() == typeid(bool)) {
        out = v.extract<bool>();
        return true;
    }
    if (v.isString()) {
        std::string s = v.extract<std::string>();
        // The unsigned char parameter matters: std::tolower is undefined for negative values,
        // which bytes above 127 can be.
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        if (s == "true" || s == "1")
            out = true;
        else if (s == "false" || s == "0")
            out = false;
        else
            return false;
        return true;
    }
    try {
        out = v.convert<double>() != 0;
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

// A time-out stored in more than 32 bits is clamped, never wrapped.
bool ReadTimeout(const Var& v, uint32_t& out) {
    // A bool is refused explicitly because it would otherwise convert to 0 or 1 milliseconds.
    if (v.isEmpty() || IsContainer(v) || v.type() == typeid(bool)) return false;
    try {
        Poco::UInt64 value;
        if (v.isString()) {
            const std::string& s = v.extract<std::string>();
            auto r = std::from_chars(s.data(), s.data() + s.size(), value);
            // The digits must fill the whole text: "30s" stops at the s and is refused, and so are
            // "-1" and a number too big for 64 bits.
            if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
        } else if (v.type() == typeid(double)) {
            double d = v.extract<double>();
            // Written as a negated comparison so that NaN is refused together with the negative
            // numbers.
            if (!(d >= 0)) return false;
            // The limit is tested before the cast, since casting a double beyond the 64-bit range
            // is undefined. As a double the constant rounds up to 2^64.
            value = d >= 18446744073709551615.0 ? std::numeric_limits<Poco::UInt64>::max()
                                                : static_cast<Poco::UInt64>(d);
        } else {
            // Poco throws for a negative integer here, and the catch below turns that into a
            // refusal.
            value = v.convert<Poco::UInt64>();
        }
        // For example, 5000000000 becomes 4294967295, where plain truncation would give 705032704.
        out = static_cast<uint32_t>(std::min<Poco::UInt64>(value, std::numeric_limits<uint32_t>::max()));
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

// Text members; present but null, an object or an array rejects the file.
bool ReadTextMember(const Object& root, const char* key, std::string& out) {
    const Var* v = FindJsonMember(root, key);
    // Absence counts as success and leaves out alone, so a caller that must tell an absent member
    // from an empty text has to look it up itself.
    if (!v) return true;
    return ReadJsonText(*v, out);
}

// Keeps only the members a message may carry, each in its stored type; the
// parsed object itself becomes the history's message, so large contents
// are never copied.
bool NormalizeMessage(Object::Ptr message) {
    Object& m = *message;
    std::string role;
    const Var* roleVar = FindJsonMember(m, "role");
    if (!roleVar || !ReadJsonText(*roleVar, role)) return false;

    // Names are collected here and removed after the loop, because removing a member during the
    // walk would invalidate the iterator.
    std::vector<std::string> drop;
    bool hasCalls = false;
    for (auto it = m.begin(); it != m.end(); ++it) {
        const std::string& key = it->first;
        const Var& v = it->second;
        if (key == "role") continue;
        if (key == "content" || key == "model" || key == "target" || key == "tool_call_id") {
            // Text that is already a std::string stays in place, which spares a copy of large
            // contents. Other values must pass ReadJsonText and are written back as std::string.
            if (v.type() == typeid(std::string)) continue;
            std::string text;
            if (!ReadJsonText(v, text)) return false;
            it->second = text;
        } else if (key == "tool_calls") {
            hasCalls = true;
            // A list member that is not an array costs only that member, whereas unreadable text
            // above rejects the message and with it the file.
            if (AsJsonArray(v).isNull()) drop.push_back(key);
        } else if (key == "attachments" || key == "images" || key == "tool_images" ||
                   key == "cv_responses_output" || key == kApprovalsMember) {
            if (AsJsonArray(v).isNull()) drop.push_back(key);
        } else {
            drop.push_back(key);
        }
    }
    // This member is kept only beside tool_calls. Its name may already be in the list, which does
    // no harm because removing an absent key has no effect.
    if (!hasCalls && FindJsonMember(m, "cv_responses_output")) drop.push_back("cv_responses_output");
    if (const std::string* model = FindJsonString(m, "model"); model && model->empty())
        drop.push_back("model");
    for (const std::string& key : drop) m.remove(key);
    // "role" never enters the drop list, so roleVar still points at a live member after the
    // removals. Together with the next line this leaves an accepted message with a text role and a
    // content member.
    if (roleVar->type() != typeid(std::string)) m.set("role", role);
    if (!FindJsonMember(m, "content")) m.set("content", std::string());
    return true;
}

// Can return false or throw with out partly filled, so the caller must discard out unless the
// result is true.
bool ReadConversation(const std::string& path, LoadedConversation& out) {
    std::string text;
    if (!platform::ReadWholeFile(path, text) || text.empty()) return false;
    Var rootVar;
    if (!ParseJsonText(text, rootVar)) return false;
    // Swapping with an empty string releases the file text's memory before the messages are
    // processed; clear() could keep the capacity.
    std::string().swap(text);
    Object::Ptr rootPtr = AsJsonObject(rootVar);
    if (rootPtr.isNull()) return false;
    const Object& root = *rootPtr;

    if (!ReadTextMember(root, "title", out.title) || !ReadTextMember(root, "created_at", out.createdAt) ||
        !ReadTextMember(root, "updated_at", out.updatedAt))
        return false;
    // An absent stamp and an empty one are treated alike. The file's modification time stands in,
    // and the creation stamp, possibly empty too, is the last resort.
    if (out.updatedAt.empty()) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            out.updatedAt = FormatUtcTimestamp(st.st_mtime);
        else
            out.updatedAt = out.createdAt;
    }
    std::string cwd;
    if (!ReadTextMember(root, "tool_cwd", cwd)) return false;
    // Looked up a second time because cwd is empty both for an absent member and for a stored
    // empty text; only a stored value is resolved.
    if (FindJsonMember(root, "tool_cwd")) out.toolCwd = ResolveStoredToolCwd(cwd);
    if (const Var* v = FindJsonMember(root, "tool_timeout_ms"); v && !ReadTimeout(*v, out.toolTimeoutMs))
        return false;
    std::string think;
    if (!ReadTextMember(root, "think", think)) return false;
    out.think = ThinkLevelFromFileName(think);
    if (!ReadTextMember(root, "project_id", out.projectId) ||
        !ReadTextMember(root, "project_name", out.projectName) ||
        !ReadTextMember(root, "project_root", out.projectRoot))
        return false;
    if (const Var* v = FindJsonMember(root, "pinned"); v && !ReadFlag(*v, out.pinned)) return false;
    if (const Var* v = FindJsonMember(root, "archived"); v && !ReadFlag(*v, out.archived)) return false;
    // Unlike the other root members, an unreadable model selection is forgotten and the rest of
    // the file still loads.
    if (const Var* v = FindJsonMember(root, "model_selection"))
        if (!ReadJsonText(*v, out.modelSelection)) out.modelSelection.clear();

    // "models" takes precedence, even as an empty array. The single "model" is consulted only when
    // "models" is absent, and gives a list of one.
    if (const Var* v = FindJsonMember(root, "models")) {
        Array::Ptr models = AsJsonArray(*v);
        if (models.isNull()) return false;
        for (auto it = models->begin(); it != models->end(); ++it) {
            std::string model;
            if (!ReadJsonText(*it, model)) return false;
            out.models.push_back(std::move(model));
        }
    } else if (const Var* v = FindJsonMember(root, "model")) {
        std::string model;
        if (!ReadJsonText(*v, model)) return false;
        out.models.push_back(std::move(model));
    }

    if (const Var* v = FindJsonMember(root, "messages")) {
        Array::Ptr messages = AsJsonArray(*v);
        if (messages.isNull()) return false;
        out.messages.reserve(messages->size());
        for (auto it = messages->begin(); it != messages->end(); ++it) {
            Object::Ptr message = AsJsonObject(*it);
            // One bad message rejects the whole file, so a conversation is not loaded with gaps.
            // The handles kept in out.messages hold the message objects alive after the root
            // object is released.
            if (message.isNull() || !NormalizeMessage(message)) return false;
            out.messages.push_back(message);
        }
    }
    return true;
}

}  // namespace

// On failure returns false with outModels emptied and the history unchanged; exceptions from
// reading are reported the same way.
bool ChatHistory::LoadFromFile(const std::string& path, std::vector<std::string>& outModels) {
    outModels.clear();
    LoadedConversation loaded;
    try {
        if (!ReadConversation(path, loaded)) return false;
    } catch (const std::exception&) {
        return false;
    }

    // A file without a title or a creation stamp starts without them; the
    // previous conversation's values never carry over.
    m_title = std::move(loaded.title);
    RestoreStamps(loaded.createdAt, loaded.updatedAt);
    m_toolCwd = std::move(loaded.toolCwd);
    m_toolTimeoutMs = loaded.toolTimeoutMs;
    m_thinkLevel = loaded.think;
    m_projectId = std::move(loaded.projectId);
    m_projectName = std::move(loaded.projectName);
    m_projectRoot = std::move(loaded.projectRoot);
    m_pinned = loaded.pinned;
    m_archived = loaded.archived;
    m_modelSelection = std::move(loaded.modelSelection);
    RestoreMessages(std::move(loaded.messages));

    // Must follow RestoreMessages, because the derivation scans m_messages. An empty title is left
    // empty here, and EffectiveTitle derives one on demand.
    if (m_title == kUntitledConversation || m_title.rfind("[Session context:", 0) == 0) {
        std::string derived = DeriveTitleFromFirstUserMessage();
        if (derived != kUntitledConversation) m_title = derived;
    }
    // Approvals, write grants and half-streamed text belong to the conversation that was open
    // before, and must not carry over to the loaded one.
    m_approvedTools.clear();
    m_grantedWriteRoots.clear();
    m_trustAllTools = false;
    m_streamText.clear();
    m_streamPending = 0;

    outModels = std::move(loaded.models);
    m_filePath = path;
    // The history now counts as saved, even if the title was just derived and differs from the one
    // in the file.
    m_dirty = false;
    m_updatedAtPending = false;
    m_changeCounter = 0;
    LoadContextCalibration();
    return true;
}
