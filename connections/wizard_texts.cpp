/*
 * Converts wizard input and results into the text that is shown or the header that is sent. Each
 * function works from its arguments alone and keeps nothing between calls. AuthHeaderFor copies
 * the key in unchecked, so CredentialTextProblem has to pass it first.
 */
#include "app/glyphs.h"
#include "connections/wizard_texts.h"

StatusLabel MakeStatusLabel(const wxString& text) {
    StatusLabel out;
    // A text of 180 characters stays whole; one of 181 becomes 177 plus three dots, which is 180
    // again.
    if (text.length() <= kStatusShownChars) {
        out.label = text;
        return out;
    }
    out.label = text.Left(kStatusCutChars) + "...";
    out.needsDetails = true;
    return out;
}

std::string SuggestConnectionId(const wxString& displayName) {
    std::string id;
    // Other characters only set this flag, and the underscore is written just before the next kept
    // character. So the ")" at the end of "Foo (EU)" adds nothing, and leading punctuation is
    // dropped because the id is still empty.
    bool separator = false;
    for (wxUniChar ch : displayName) {
        const wxUint32 c = ch.GetValue();
        const bool ascii = c < 0x80;
        // Non-ASCII characters become NUL here and so count as separators. A name without any
        // ASCII letter or digit gives an empty id, which the caller must expect.
        char lower = ascii ? static_cast<char>(c) : '\0';
        if (lower >= 'A' && lower <= 'Z') lower = static_cast<char>(lower - 'A' + 'a');
        const bool alnum = ascii && ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9'));
        if (!alnum) {
            if (!id.empty()) separator = true;
            continue;
        }
        if (separator) id += '_';
        id += lower;
        separator = false;
    }
    return id;
}

std::string ModelSummaryText(size_t checkedCount, size_t fetchedCount, size_t shownRows, bool searching) {
    std::string text;
    // Without a fetched list there is no total to compare with, so only the configured count is
    // given.
    if (fetchedCount == 0)
        text = checkedCount == 1 ? "1 model configured" : std::to_string(checkedCount) + " models configured";
    else
        text = std::to_string(checkedCount) + " of " + std::to_string(fetchedCount) + " checked";
    if (searching) text += "  (" + std::to_string(shownRows) + " shown)";
    return text;
}

std::string TestResultText(const TestConnectionResult& r) {
    // The cases follow the order of the test: a failed chat hides the tool outcome, a skipped tool
    // step gives its reason, and only then does the tool result count.
    if (!r.chat.ok) {
        std::string message = r.chat.message;
        if (r.chat.status == 401 || r.chat.status == 403)
            message += " (key rejected - check the saved connection)";
        else if (r.chat.status == 404)
            message += " (check Base URL and Chat path under Advanced)";
        return GLYPH_CROSS " Chat failed for " + r.modelId + ": " + message;
    }
    if (!r.toolTested)
        return GLYPH_CHECK " " + r.modelId + " - chat passed. Tool test skipped: " + r.toolSkipReason + ".";
    if (r.tool.ok)
        return GLYPH_CHECK " " + r.modelId + " - chat and tool round trip passed (reasoning " + r.reasoning +
               ", " + std::to_string(r.tool.elapsedMs) +
               " ms). This verifies the ping test, not every agent tool.";
    return "Chat passed; tool round trip failed (reasoning " + r.reasoning + "): " + r.tool.message;
}

// The numbers are positions in the choice control, so reordering its entries means changing this
// switch too. No selection (-1 in wxWidgets) falls to "auto".
std::string ReasoningLevelOfChoice(int selection) {
    switch (selection) {
        case 1:
            return "none";
        case 2:
            return "low";
        case 3:
            return "medium";
        case 4:
            return "high";
        default:
            return "auto";
    }
}

bool HasLineBreakOrNul(const std::string& text) {
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the
    // string would end before it.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string CredentialTextProblem(const std::string& key,
                                  const std::vector<std::pair<std::string, std::string>>& extraHeaders) {
    if (HasLineBreakOrNul(key))
        return "The API key contains a line break or NUL character. Paste the key again as one line.";
    // Names are checked as well as values, since a line break in either would break the header
    // apart.
    for (const auto& [name, value] : extraHeaders)
        if (HasLineBreakOrNul(name) || HasLineBreakOrNul(value))
            return "An extra header of this connection contains a line break or NUL character, so nothing "
                   "was "
                   "sent or saved. Fix the connection's extra headers in endpoints.json.";
    return std::string();
}

std::pair<std::string, std::string> AuthHeaderFor(const std::string& key, bool xApiKey) {
    // An empty key gives a pair of empty strings, so callers must test the name before adding a
    // header.
    if (key.empty()) return {};
    if (xApiKey) return {"x-api-key", key};
    return {"Authorization", "Bearer " + key};
}

std::string PlainHttpKeyQuestion(const std::string& host) {
    return "The base URL uses plain http:// to " + host +
           ", which is not this computer. Your API key would travel unencrypted over the network, where "
           "others "
           "could read it.\n\nSend and save the key anyway?";
}
