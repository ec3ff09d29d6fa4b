#pragma once

// The whole web_fetch_url job as its worker runs it: the address guard, the
// fetch, the response's kind, decoding, the HTML text, the saved artifacts
// and the text the model reads: a header naming the saved files, a warning
// that the content is untrusted and a preview held to a fixed budget. The
// long content never goes to the model whole; it is told where the complete
// text lies.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "tools/core/tool_context.h"
#include "tools/core/web_fetch_result.h"
#include "tools/web/web_fetch.h"

inline constexpr size_t kWebHtmlConversionCap = 2097152;
inline constexpr size_t kWebLittleTextBytes = 40;
inline constexpr size_t kWebErrorPageCap = 262144;
inline constexpr size_t kWebErrorSnippetBytes = 800;
inline constexpr size_t kWebModelTextCap = 12288;

// `context.timeoutMs` is the executor's clamped time-out. The resolver of
// `seams` answers the guard's look-up as well as the redirects'. Never
// throws; `commandEcho` is left empty and `detail` is "markdown".
WebFetchResult RunWebFetch(const std::string& url, const ToolContext& context,
                           const std::shared_ptr<std::atomic<bool>>& cancel, const WebFetchSeams& seams = {});

// Seconds since `start`, two decimals and "s", whatever the locale ("1.25s").
std::string FormatWebElapsed(std::chrono::steady_clock::time_point start);

// The preview's share of the model text, given header + trailer of n bytes.
size_t WebPreviewBudget(size_t n);
