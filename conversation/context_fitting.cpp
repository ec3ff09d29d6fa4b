/*
 * Shrinks a request that is over its byte budget and measures the body finally sent.
 * FitRequestToContext first shortens the arguments of old tool calls, then replaces old tool
 * results with short texts, and stops as soon as its running estimate fits. Texts taken out are
 * stored in the working directory, and their paths are remembered in the history by content hash,
 * so both passes and later requests reuse them. FillRequestBreakdown copies a counter that the
 * fitting raises, so it belongs after it.
 */
#include "conversation/context_fitting.h"

#include "conversation/chat_history.h"
#include "conversation/content_hash.h"
#include "conversation/elided_text.h"
#include "conversation/request_body.h"

namespace {

constexpr uint64_t kStoredResultMinimumBytes = 2048;
constexpr double kBudgetShare = 0.7;

// Stops at zero, since an unsigned estimate would wrap to a huge value and keep the elision going.
void Subtract(uint64_t& estimate, uint64_t amount) {
    estimate = amount >= estimate ? 0 : estimate - amount;
}

}  // namespace

uint64_t ContextBudgetBytes(int contextTokens, double bytesPerToken) {
    // With 8192 tokens at 3.0 bytes each the budget is 17203 bytes.
    if (contextTokens < 1) return 0;
    return static_cast<uint64_t>(static_cast<double>(contextTokens) * bytesPerToken * kBudgetShare);
}

std::string ChatHistory::StoreElidedTextOnce(const std::string& text) {
    // Without a working directory there is no place to store the text, and the empty path tells
    // the caller so.
    if (m_activeWorkingDirectory.empty()) return std::string();
    const uint64_t hash = ContentHash(text);
    auto known = m_elidedBodyPaths.find(hash);
    if (known != m_elidedBodyPaths.end()) return known->second;
    std::string path = StoreElidedBody(text, m_activeWorkingDirectory, 0);
    // Failures are not remembered, so the same text is tried again next time.
    if (!path.empty()) m_elidedBodyPaths[hash] = path;
    return path;
}

bool FitRequestToContext(ChatHistory& history, std::vector<RequestMessage>& messages, uint64_t bodyBytes,
                         int contextTokens, const std::string& model, bool nativeTools) {
    if (contextTokens < 1) return false;
    const uint64_t budget = ContextBudgetBytes(contextTokens, history.m_calibration.BytesPerToken(model));
    uint64_t estimate = bodyBytes;
    if (estimate <= budget) return false;

    // The two newest tool results are never touched.
    size_t results = 0;
    for (const RequestMessage& m : messages) results += m.isToolResult ? 1 : 0;
    // With five results three may be elided, and the boundary is the index of the fourth. With one
    // or two results none may, and the boundary is the first of them.
    const size_t elidable = results >= 3 ? results - 2 : 0;
    size_t boundary = messages.size();
    for (size_t i = 0, seen = 0; i < messages.size(); ++i) {
        if (!messages[i].isToolResult) continue;
        if (++seen == elidable + 1) {
            boundary = i;
            break;
        }
    }

    bool changed = false;
    const ElidedTextStore store = [&history](const std::string& text) {
        return history.StoreElidedTextOnce(text);
    };

    // Pass 1: arguments of old native tool calls whose results are all old.
    if (nativeTools) {
        for (size_t i = 0; i < boundary && estimate > budget; ++i) {
            RequestMessage& m = messages[i];
            if (m.role != "assistant" || m.toolCalls.isNull()) continue;
            // Walks over the run of results that directly follows the call; j ends one past the
            // last.
            size_t j = i + 1;
            while (j < messages.size() && messages[j].role == "user" && !messages[j].toolCallId.empty()) ++j;
            // Skips a call without results, and one whose results reach past the boundary: a
            // protected result keeps its call's full arguments.
            if (j <= i + 1 || j > boundary) continue;
            Poco::JSON::Array::Ptr shortened = ElideToolCallsArray(m.toolCalls, store);
            if (shortened.isNull()) continue;
            // Both arrays count as the old size because both are replaced below.
            const uint64_t before = JsonTextSize(m.responsesOutput) + JsonTextSize(m.toolCalls);
            const uint64_t after = JsonTextSize(shortened);
            m.toolCalls = shortened;
            // The raw Responses items would carry the full arguments again.
            m.responsesOutput = Poco::JSON::Array::Ptr();
            // The shortened form need not be smaller, and the unsigned difference would wrap.
            if (after < before) Subtract(estimate, before - after);
            ++history.m_elidedToolCalls;
            changed = true;
        }
    }

    // Pass 2: bodies of old tool results, oldest first, in every mode.
    size_t count = 0;
    for (size_t i = 0; i < messages.size() && estimate > budget; ++i) {
        RequestMessage& m = messages[i];
        if (!m.isToolResult) continue;
        // Counts each result, whether or not it shrinks, so the two newest stay out of reach.
        if (++count > elidable) break;
        const uint64_t old = m.content.size();
        std::string path = ExtractLargeOutputVariablePath(m.content);
        // Only content that yields no path itself is stored. The same map as in
        // StoreElidedTextOnce is consulted first, so a text stored earlier is not written again.
        if (path.empty() && !history.m_activeWorkingDirectory.empty()) {
            const uint64_t hash = ContentHash(m.content);
            auto known = history.m_elidedBodyPaths.find(hash);
            if (known != history.m_elidedBodyPaths.end()) {
                path = known->second;
            } else {
                path =
                    StoreElidedBody(m.content, history.m_activeWorkingDirectory, kStoredResultMinimumBytes);
                if (!path.empty()) history.m_elidedBodyPaths[hash] = path;
            }
        }
        m.content = ElidedToolResultText(m.content, path);
        if (m.content.size() < old) {
            Subtract(estimate, old - m.content.size());
            ++history.m_elidedToolResults;
        }
        // Set even when the text did not get smaller, because the content was rewritten and the
        // body must follow.
        changed = true;
    }
    return changed;
}

// Sums plain content bytes by role, without JSON quoting, so the parts do not add up to bodyBytes.
// What is neither system, assistant nor typed by the user counts as tool output.
void FillRequestBreakdown(ChatHistory& history, const std::vector<RequestMessage>& messages,
                          const std::string& body, uint64_t toolDefinitionBytes, bool nativeTools) {
    RequestBreakdown b;
    b.bodyBytes = body.size();
    b.toolDefinitionBytes = toolDefinitionBytes;
    for (const RequestMessage& m : messages) {
        if (m.role == "system") {
            b.systemBytes += m.content.size();
        } else if (m.role == "assistant") {
            b.assistantBytes += m.content.size();
            if (nativeTools && !m.toolCalls.isNull()) b.assistantBytes += JsonTextSize(m.toolCalls);
        } else if (IsTypedUserMessage(m)) {
            b.userBytes += m.content.size();
        } else {
            b.toolResultBytes += m.content.size();
        }
    }
    // Images are measured in the finished body, from "data:image/" up to the closing quote:
    // "data:image/png;base64,AAAA" adds 26 bytes and one image. The search resumes after that
    // quote.
    for (size_t at = body.find("data:image/"); at != std::string::npos; at = body.find("data:image/", at)) {
        const size_t quote = body.find('"', at);
        const size_t end = quote == std::string::npos ? body.size() : quote;
        b.imageBytes += end - at;
        ++b.imageCount;
        if (quote == std::string::npos) break;
        at = quote + 1;
    }
    b.messageCount = static_cast<int32_t>(messages.size());
    b.m_elidedToolResults = history.m_elidedToolResults;
    history.m_lastRequestBreakdown = b;
}
