/*
 * Turns the stored conversation into the JSON body of a chat request. BuildChatRequestJson copies
 * the stored messages into RequestMessage records, decides which attachment images to mark, and
 * has BuildRequestBody write the text by hand. It then fits the records to the context and, for
 * native tools, repairs call and answer pairs. The body is written a second time if either step
 * changed a record, so the records and not the text are the thing to edit. The free helpers read
 * single messages and tool calls, and the build also leaves its size, model and image flag in
 * members of ChatHistory.
 */
#include "conversation/request_body.h"

#include <cstdio>
#include <unordered_set>

#include "app/conversation_folders.h"
#include "app/model_capabilities.h"
#include "conversation/chat_history.h"
#include "conversation/content_hash.h"
#include "conversation/context_fitting.h"
#include "conversation/conversation_file.h"
#include "conversation/json_text.h"
#include "conversation/request_images.h"

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

constexpr const char* kNoLongerAttachedNote =
    "\n\n[The images from this view_image call are no longer attached to the conversation. Call view_image "
    "again "
    "if you need to look at them.]";
// Starts with two line breaks, which is why StripAgentToolStepNote looks for the closing bracket
// from two characters past the match.
constexpr const char* kAgentStepNote = "\n\n[agent tool step ";

bool IsBlankText(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The library's own text for a double, as its writer would put it.
std::string NumberText(double value) {
    return Var(value).convert<std::string>();
}

// Gives null for Unset, Off and any level without a name of its own; callers then fall back to a
// plain on or off value.
const char* ThinkLevelName(ThinkLevel level) {
    switch (level) {
        case ThinkLevel::Low:
            return "low";
        case ThinkLevel::Medium:
            return "medium";
        case ThinkLevel::High:
            return "high";
        default:
            return nullptr;
    }
}

// Writes the comma first, so it can't be used for the first member of an object. The key is copied
// without escaping and must be plain text.
void AppendKey(std::string& out, const char* key) {
    out.push_back(',');
    out.push_back('"');
    out += key;
    out += "\":";
}

// Native tool calls must be answered by results that follow them directly;
// a call without its full set of answers goes out as plain text, and an
// answer without its call as a user message.
bool RepairToolPairing(std::vector<RequestMessage>& messages) {
    // Works in two passes: the first decides for each assistant message whether its calls stay and
    // collects the answered ids, the second turns answers with no surviving call into plain user
    // messages. With calls a and b followed by only the answer to a, one of two ids is seen, so
    // the calls are dropped and the answer to a loses its id.
    bool changed = false;
    std::unordered_set<std::string> answered;
    for (size_t i = 0; i < messages.size(); ++i) {
        RequestMessage& m = messages[i];
        if (m.role != "assistant" || m.toolCalls.isNull()) continue;
        const std::vector<std::string> ids = CollectToolCallIds(m.toolCalls);
        if (ids.empty()) {
            m.toolCalls = Array::Ptr();
            changed = true;
            continue;
        }
        const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
        std::unordered_set<std::string> seen;
        // The run of answers ends at the first message that isn't an answer, names a foreign id or
        // repeats one already seen. Answers may come in a different order than the calls.
        for (size_t j = i + 1;
             j < messages.size() && messages[j].role == "user" && !messages[j].toolCallId.empty(); ++j) {
            const std::string& id = messages[j].toolCallId;
            if (!wanted.count(id) || seen.count(id)) break;
            seen.insert(id);
        }
        // Comparing sizes is enough because CollectToolCallIds returns each id once and only
        // wanted ids enter the seen set.
        if (seen.size() == ids.size()) {
            answered.insert(ids.begin(), ids.end());
        } else {
            m.toolCalls = Array::Ptr();
            changed = true;
        }
    }
    for (RequestMessage& m : messages) {
        if (m.role == "user" && !m.toolCallId.empty() && !answered.count(m.toolCallId)) {
            m.toolCallId.clear();
            changed = true;
        }
    }
    const size_t before = messages.size();
    // An assistant message that had nothing but calls is empty once they are dropped, so it is
    // removed entirely. This must come after the first pass.
    std::erase_if(messages, [](const RequestMessage& m) {
        return m.role == "assistant" && m.toolCalls.isNull() && IsBlankText(m.content);
    });
    return changed || messages.size() != before;
}

}  // namespace

// Role and prefix must both match, so a user message that quotes the same words is still sent.
bool IsGoalContinuationMessage(const std::string& role, const std::string& content) {
    return role == "system" && content.rfind("Goal continuation instruction:", 0) == 0;
}

// Removes every closed block; an opening tag without its end drops the rest of the text. Leading
// blanks are trimmed only if something was removed. For "<think>a</think>\n\nHi" the opening is at
// 0 and the end tag at 8, so 16 characters go, then the line breaks, leaving "Hi".
std::string StripThinkBlocks(const std::string& text) {
    std::string s = text;
    while (true) {
        const size_t open = s.find("<think>");
        if (open == std::string::npos) break;
        const size_t close = s.find("</think>", open + 7);
        if (close == std::string::npos) {
            s.resize(open);
            break;
        }
        s.erase(open, close + 8 - open);
    }
    if (s.size() < text.size()) {
        const size_t start = s.find_first_not_of(" \t\r\n");
        s.erase(0, start == std::string::npos ? s.size() : start);
    }
    return s;
}

bool IsToolResultText(const std::string& text) {
    return text.rfind("[tool: ", 0) == 0;
}

// Cuts from the last note to the end of the text, including anything after its bracket. Text
// without a note, or with one that never closes, comes back unchanged.
std::string StripAgentToolStepNote(const std::string& text) {
    const size_t at = text.rfind(kAgentStepNote);
    if (at == std::string::npos || text.find(']', at + 2) == std::string::npos) return text;
    return text.substr(0, at);
}

// Needs at least one entry of kind "image" with a non-empty storage path. Whether the file exists
// isn't checked here, and an exception while reading counts as no image.
bool HasImageAttachment(const Object::Ptr& message) {
    try {
        Array::Ptr attachments = MessageArray(*message, "attachments");
        if (attachments.isNull()) return false;
        for (auto it = attachments->begin(); it != attachments->end(); ++it) {
            Object::Ptr a = AsJsonObject(*it);
            if (a.isNull()) continue;
            const std::string* kind = FindJsonString(*a, "kind");
            const std::string* path = FindJsonString(*a, "storage_path");
            if (kind && *kind == "image" && path && !path->empty()) return true;
        }
    } catch (...) {
    }
    return false;
}

// Compares the last five characters with ASCII letters lowered, so "Model.GGUF" counts as local.
// The result picks the sampling members and the form of the thinking switch in BuildRequestBody.
bool IsLocalGgufModel(const std::string& modelId) {
    if (modelId.size() < 5) return false;
    std::string tail = modelId.substr(modelId.size() - 5);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".gguf";
}

// Ids come back in call order without repeats; entries that aren't objects or have no readable,
// non-empty id are skipped. RepairToolPairing relies on the ids being unique.
std::vector<std::string> CollectToolCallIds(const Array::Ptr& toolCalls) {
    std::vector<std::string> ids;
    if (toolCalls.isNull()) return ids;
    std::unordered_set<std::string> listed;
    for (auto it = toolCalls->begin(); it != toolCalls->end(); ++it) {
        Object::Ptr call = AsJsonObject(*it);
        if (call.isNull()) continue;
        const Var* idVar = FindJsonMember(*call, "id");
        std::string id;
        if (!idVar || !ReadJsonText(*idVar, id) || id.empty() || !listed.insert(id).second) continue;
        ids.push_back(id);
    }
    return ids;
}

uint64_t JsonTextSize(const Array::Ptr& array) {
    if (array.isNull()) return 0;
    try {
        return JsonToCompactText(array).size();
    } catch (...) {
        return 0;
    }
}

// The text needs at most 20 bytes: 3 for the prefix, 16 hex digits and the terminator.
std::string PromptCacheKey(const std::string& createdAt) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "cv-%016llx", static_cast<unsigned long long>(ContentHash(createdAt)));
    return buf;
}

std::string ChatHistory::BuildChatRequestJson(const std::string& model, bool stream,
                                              const std::string& systemPrompt, int contextTokens,
                                              const std::string& toolsText, bool nativeTools, bool agentMode,
                                              bool imageOutput) {
    // These values describe one request and start over here. BuildRequestBody only ever raises the
    // image flag, so nothing else in the build would clear it.
    m_elidedToolResults = 0;
    m_elidedToolCalls = 0;
    m_lastRequestHasAttachmentImages = false;
    FlushStreamingText();

    Array::Ptr tools;
    uint64_t toolDefinitionBytes = 0;
    if (!toolsText.empty()) {
        Var parsed;
        // Text that doesn't parse to an array leaves tools null: the request goes out without tool
        // members and their size counts as 0.
        if (ParseJsonText(toolsText, parsed)) tools = AsJsonArray(parsed);
        if (!tools.isNull()) toolDefinitionBytes = toolsText.size();
    }

    std::vector<RequestMessage> messages;
    messages.reserve(m_messages.size() + 1);
    if (!systemPrompt.empty()) {
        RequestMessage system;
        system.role = "system";
        system.content = ValidUtf8(systemPrompt);
        messages.push_back(std::move(system));
    }
    for (const Object::Ptr& message : m_messages) {
        const Object& obj = *message;
        const std::string role = MessageRole(obj);
        std::string content = MessageContent(obj);
        if (IsGoalContinuationMessage(role, content)) continue;
        // Reasoning is stripped before the blank test, so an answer that held only reasoning is
        // skipped below unless it carries native calls.
        if (role == "assistant") content = StripThinkBlocks(content);
        const bool hasCalls = FindJsonMember(obj, "tool_calls") != nullptr;
        // A blank message is kept in two cases: native tool calls still need their place before
        // the answers, and a user message may consist of images alone.
        if (IsBlankText(content) && !(nativeTools && hasCalls) &&
            !(role == "user" && HasImageAttachment(message)))
            continue;
        RequestMessage r;
        r.role = role;
        // Has to read the content before the move on the next line empties it.
        r.isToolResult = role == "user" && IsToolResultText(content);
        r.content = std::move(content);
        if (const Var* id = FindJsonMember(obj, "tool_call_id")) ReadJsonText(*id, r.toolCallId);
        if (hasCalls) {
            r.toolCalls = MessageArray(obj, "tool_calls");
            if (m_useResponses) r.responsesOutput = MessageArray(obj, "cv_responses_output");
        }
        if (role == "user") {
            r.toolImages = MessageArray(obj, "tool_images");
            // An empty list is treated as no list, because later code takes a non-null one as a
            // sign of pictures and would add the note that they are no longer attached.
            if (!r.toolImages.isNull() && r.toolImages->size() == 0) r.toolImages = Array::Ptr();
            if (!r.isToolResult) r.attachments = MessageArray(obj, "attachments");
        }
        messages.push_back(std::move(r));
    }

    // Only the newest step keeps its "[agent tool step ...]" note.
    size_t newestIndex = messages.size();
    // Walks back to the last message that isn't a system one. If there is none, the index stays at
    // the size and matches no message below.
    for (size_t i = messages.size(); i-- > 0;)
        if (messages[i].role != "system") {
            newestIndex = i;
            break;
        }
    for (size_t i = 0; i < messages.size(); ++i)
        if (i != newestIndex && messages[i].isToolResult)
            messages[i].content = StripAgentToolStepNote(messages[i].content);

    // Marks attachment images only on the newest typed user message; the loop stops there even if
    // it has none. An image sent with the first question is thus not marked again once a second
    // question has been typed.
    for (size_t i = messages.size(); i-- > 0;) {
        RequestMessage& m = messages[i];
        if (!IsTypedUserMessage(m)) continue;
        if (!m.attachments.isNull())
            for (auto it = m.attachments->begin(); it != m.attachments->end(); ++it) {
                Object::Ptr a = AsJsonObject(*it);
                const std::string* kind = a.isNull() ? nullptr : FindJsonString(*a, "kind");
                const std::string* path = a.isNull() ? nullptr : FindJsonString(*a, "storage_path");
                if (kind && *kind == "image" && path && !path->empty()) m.sendAttachmentImages = true;
            }
        break;
    }
    SelectToolImages(messages);

    // A conversation without a file has no folder, and BuildRequestBody then writes no attachment
    // images.
    const std::string folder = m_filePath.empty() ? std::string() : GetConversationFolder(m_filePath);
    std::string body =
        BuildRequestBody(messages, model, stream, nativeTools, agentMode, imageOutput, tools, folder);
    // The first body is built to learn the real size, which the fitting takes as input. A
    // contextTokens below 1 turns fitting off.
    bool changed = contextTokens >= 1 &&
                   FitRequestToContext(*this, messages, body.size(), contextTokens, model, nativeTools);
    // Runs after the fitting so that pairs are checked on the messages as they will be sent. The
    // operator doesn't short-circuit, so the repair also runs when fitting has already changed
    // something.
    if (nativeTools) changed |= RepairToolPairing(messages);
    if (changed)
        body = BuildRequestBody(messages, model, stream, nativeTools, agentMode, imageOutput, tools, folder);

    m_lastRequestBytes = body.size();
    m_lastRequestModel = model;
    FillRequestBreakdown(*this, messages, body, toolDefinitionBytes, nativeTools);
    return body;
}

// Members are written in alphabetical order, both at the top level and inside each message; a new
// member belongs at its place in that order.
std::string ChatHistory::BuildRequestBody(const std::vector<RequestMessage>& messages,
                                          const std::string& model, bool stream, bool nativeTools,
                                          bool agentMode, bool imageOutput, const Array::Ptr& tools,
                                          const std::string& conversationFolder) {
    size_t estimate = 1024;
    // Only a reservation: a sixteenth extra for escaping plus 64 bytes of framing per message. A
    // text of 1600 bytes adds 1764. Image data isn't counted, so the string may still grow.
    for (const RequestMessage& m : messages) estimate += m.content.size() + m.content.size() / 16 + 64;
    std::string out;
    out.reserve(estimate);

    const bool local = IsLocalGgufModel(model);
    // False when no level was chosen or an image is requested; then no thinking member of any
    // dialect is written.
    const bool thinking = m_thinkLevel != ThinkLevel::Unset && !imageOutput;
    const bool on = m_thinkLevel != ThinkLevel::Off;
    const char* levelName = ThinkLevelName(m_thinkLevel);

    out.push_back('{');
    // Local models take this switch whatever dialect is set, and the two reasoning members further
    // down exclude them. The comma can follow directly because the messages always come next.
    if (thinking && (local || m_reasoningDialect == kReasoningTemplate)) {
        out += "\"chat_template_kwargs\":{\"enable_thinking\":";
        out += on ? "true}," : "false},";
    }
    out += "\"messages\":[";

    // A conversation file from elsewhere names its own tool pictures: only
    // those inside this conversation's folder, the tools' working folder or
    // a folder the user granted are read.
    std::vector<std::string> imageRoots = {conversationFolder, m_activeWorkingDirectory};
    imageRoots.insert(imageRoots.end(), m_grantedWriteRoots.begin(), m_grantedWriteRoots.end());
    CarrierCollection carrier;
    bool first = true;
    // Places the comma between messages. The carrier calls share the same flag, so every path that
    // writes a message must go through one of the two.
    auto open = [&]() {
        if (!first) out.push_back(',');
        first = false;
    };
    for (const RequestMessage& m : messages) {
        const bool nativeResult = nativeTools && m.role == "user" && !m.toolCallId.empty();
        // Pictures from a run of native tool results gather in the carrier and go out before the
        // next message that isn't such a result. Written in between, they would separate a call
        // from its remaining answers: with calls a and b, the order is call, answer a, answer b,
        // pictures.
        if (!nativeResult) BuildViewImageCarrierMessage(carrier, out, first);

        if (nativeTools && m.role == "assistant" && !m.toolCalls.isNull()) {
            open();
            out.push_back('{');
            bool member = false;
            // Empty content is left out here, so the member flag tracks whether the next key needs
            // a comma.
            if (!m.content.empty()) {
                out += "\"content\":";
                AppendJsonString(out, m.content);
                member = true;
            }
            if (!m.responsesOutput.isNull()) {
                out += member ? ",\"cv_responses_output\":" : "\"cv_responses_output\":";
                AppendJsonValue(out, m.responsesOutput);
                member = true;
            }
            out +=
                member ? ",\"role\":\"assistant\",\"tool_calls\":" : "\"role\":\"assistant\",\"tool_calls\":";
            AppendJsonValue(out, m.toolCalls);
            out.push_back('}');
            continue;
        }
        if (nativeResult) {
            open();
            out += "{\"content\":";
            if (!m.toolImages.isNull() && !m.sendToolImages)
                AppendJsonString(out, m.content + kNoLongerAttachedNote);
            else
                AppendJsonString(out, m.content);
            out += ",\"role\":\"tool\",\"tool_call_id\":";
            AppendJsonString(out, m.toolCallId);
            out.push_back('}');
            if (!m.toolImages.isNull() && m.sendToolImages) {
                carrier.exists = true;
                carrier.imageCount += BuildImageContentParts(m, carrier.parts, imageRoots);
            }
            continue;
        }
        if (m.sendAttachmentImages && !conversationFolder.empty() && !m.attachments.isNull()) {
            std::vector<ContentPart> parts;
            int added = 0;
            // The limit counts images actually loaded; an entry that can't be read is skipped and
            // uses up no place.
            for (auto it = m.attachments->begin(); it != m.attachments->end() && added < kMaxRequestImages;
                 ++it) {
                Object::Ptr a = AsJsonObject(*it);
                if (a.isNull()) continue;
                const std::string* kind = FindJsonString(*a, "kind");
                const std::string* stored = FindJsonString(*a, "storage_path");
                if (!kind || *kind != "image" || !stored || stored->empty()) continue;
                const std::string* mime = FindJsonString(*a, "mime_type");
                // The stored path comes from a file that may have been made
                // elsewhere: it must stay inside this conversation's folder.
                const std::string real = ResolveAttachmentImagePath(conversationFolder, *stored);
                std::string url =
                    real.empty() ? std::string() : GetCachedImageDataUrl(real, mime ? *mime : std::string());
                if (url.empty()) continue;
                parts.push_back({true, std::move(url)});
                ++added;
            }
            // If no image could be loaded, control falls through and the message goes out as text
            // below. Otherwise the images come before the text.
            if (added > 0) {
                if (!m.content.empty()) parts.push_back({false, m.content});
                open();
                out += "{\"content\":";
                AppendContentParts(out, parts);
                out += ",\"role\":";
                AppendJsonString(out, m.role);
                out.push_back('}');
                m_lastRequestHasAttachmentImages = true;
                continue;
            }
        }
        if (m.role == "user" && !m.toolImages.isNull() && m.sendToolImages) {
            std::vector<ContentPart> parts = {{false, m.content}};
            // Here the text comes first and the pictures follow it. With none added, the parts are
            // discarded and the plain form below is used.
            if (BuildImageContentParts(m, parts, imageRoots) > 0) {
                open();
                out += "{\"content\":";
                AppendContentParts(out, parts);
                out += ",\"role\":\"user\"}";
                continue;
            }
        }
        open();
        out += "{\"content\":";
        if (m.role == "user" && !m.toolImages.isNull() && !m.sendToolImages)
            AppendJsonString(out, m.content + kNoLongerAttachedNote);
        else
            AppendJsonString(out, m.content);
        out += ",\"role\":";
        AppendJsonString(out, m.role);
        out.push_back('}');
    }
    // Sends the pictures of tool results that end the conversation, since no later message is
    // there to trigger it.
    BuildViewImageCarrierMessage(carrier, out, first);
    out.push_back(']');

    if (local) {
        AppendKey(out, "min_p");
        out += NumberText(0.05);
    }
    if (imageOutput) out += ",\"modalities\":[\"image\",\"text\"]";
    AppendKey(out, "model");
    AppendJsonString(out, ValidUtf8(model));
    if (!tools.isNull()) out += ",\"parallel_tool_calls\":true";
    if (m_useResponses) {
        // The time is stored on first use so that later requests of this conversation derive their
        // key from the same text.
        if (m_createdAt.empty()) m_createdAt = CurrentUtcTimestamp();
        AppendKey(out, "prompt_cache_key");
        AppendJsonString(out, PromptCacheKey(m_createdAt));
    }
    if (thinking && !local && m_reasoningDialect == kReasoningOpenRouter) {
        AppendKey(out, "reasoning");
        // A named level is sent as an effort; without a name only on or off is sent, so Off gives
        // enabled false.
        if (levelName)
            out += std::string("{\"effort\":\"") + levelName + "\"}";
        else
            out += on ? "{\"enabled\":true}" : "{\"enabled\":false}";
    }
    if (thinking && !local && m_reasoningDialect == kReasoningOpenAi) {
        // This dialect needs a word in every case: High gives "high", Off gives "none", and a
        // level that is on but has no name gives "medium". ReasoningEffortForModel then has the
        // last say for the model.
        const std::string effort = levelName ? levelName : (on ? "medium" : "none");
        AppendKey(out, "reasoning_effort");
        AppendJsonString(out, ReasoningEffortForModel(model, effort));
    }
    AppendKey(out, "stream");
    out += stream ? "true" : "false";
    // The usage option is written only for a streamed request.
    if (stream) out += ",\"stream_options\":{\"include_usage\":true}";
    if (local) {
        AppendKey(out, "temperature");
        // Agent mode uses the lower temperature, which makes sampling less random. Models that
        // aren't local get no sampling members at all.
        out += NumberText(agentMode ? 0.4 : 0.6);
    }
    if (!tools.isNull()) {
        AppendKey(out, "tools");
        AppendJsonValue(out, tools);
    }
    if (local) {
        out += ",\"top_k\":40";
        AppendKey(out, "top_p");
        out += NumberText(0.95);
    }
    out.push_back('}');
    return out;
}
