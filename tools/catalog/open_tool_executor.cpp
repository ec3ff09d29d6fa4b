/*
 * Resolves the path argument, gathers recent listings from the conversation, runs the open tool
 * and copies its result into the outcome. The resolved path serves both the echoed command and the
 * run, so the two cannot differ. Validation is a separate step that deals only with empty
 * arguments.
 */
#include "tools/catalog/open_tool_executor.h"

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "tools/files/open_tool.h"
#include "tools/files/path_repair.h"
#include "tools/files/recent_listings.h"

namespace {

// A null message, an absent member or a value that is not a string all give "", so unusual history
// entries do not throw.
std::string TextMember(const Poco::JSON::Object::Ptr& message, const char* name) {
    if (!message || !message->has(name)) return std::string();
    const Poco::Dynamic::Var value = message->get(name);
    return value.isString() ? value.extract<std::string>() : std::string();
}

}  // namespace

bool ValidateOpenArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(args, error, "open requires a path or filename in args");
}

DispatchOutcome ExecuteOpenTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
    DispatchOutcome outcome = MakeCompletedToolOutcome(call, "open", "Open");
    outcome.result.icon = GLYPH_RIGHT_TRIANGLE;  // set after the registry's, so it always wins
    const std::string target = ResolvePathArgumentWithRepairs(call.args, context);
    outcome.result.commandEcho = FormatCommandEcho(call, target);
    std::vector<RecentListing> listings;
    // Without a history the list stays empty and the tool still runs.
    if (context.history) {
        const auto& messages = context.history->GetMessages();
        listings = CollectRecentListingPaths(
            [&messages](size_t newestFirst, StoredMessage& message) {
                if (newestFirst >= messages.size()) return false;
                // Counts back from the end: of 5 messages, 0 reads index 4 and 4 reads index 0.
                // The check above stops at 5, before the unsigned subtraction would wrap.
                const Poco::JSON::Object::Ptr& object = messages[messages.size() - 1 - newestFirst];
                message.role = TextMember(object, "role");
                message.content = TextMember(object, "content");
                return true;
            },
            context.workingDir);
    }
    const ToolResult result = RunOpenTool(target, context, listings);
    outcome.result.chips = result.chips;
    outcome.result.body = result.output;
    outcome.result.error = result.error;
    outcome.result.detail = result.detail;
    outcome.result.outputBudgetBytes = result.outputBudgetBytes;
    return outcome;
}
