/*
 * Converts between the wizard's text and model entries. ParseModelIdLines takes each line apart
 * from its right end, first the tags and then the name after "=", and fills in what the line
 * leaves out from the id. FormatModelIdLines writes the same syntax back, with names quoted so
 * that their content is not taken for tags.
 */
#include "connections/model_id_text.h"

#include "app/path_helpers.h"
#include "connections/model_names.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string TrimBlanks(const std::string& text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

std::string TrimLine(const std::string& text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t b = 0;
    size_t e = text.size();
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// The suffix must be given in lower case, as only the text is lowered: "[IMAGE]" matches
// "[image]".
bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    return ToLowerCopy(text.substr(text.size() - suffix.size())) == suffix;
}

// A name written as a quoted string: the unquoted text when nothing but
// white space follows the closing quote; false keeps the raw text.
bool Unquote(const std::string& raw, std::string& out) {
    std::string text;
    // Starts after the opening quote, which the caller has already found at position 0.
    size_t i = 1;
    bool closed = false;
    while (i < raw.size()) {
        char c = raw[i++];
        if (c == '\\') {
            // A lone backslash at the end leaves the string unclosed, so the raw text is kept.
            if (i >= raw.size()) break;
            text += raw[i++];
        } else if (c == '"') {
            closed = true;
            break;
        } else {
            text += c;
        }
    }
    if (!closed) return false;
    // A name such as "Big" model, where text follows the closing quote, is not a quoted string and
    // keeps its quotes.
    for (; i < raw.size(); ++i)
        if (!IsBlank(raw[i])) return false;
    out = text;
    return true;
}

// Escapes what Unquote takes apart. The closing quote also protects the name: one that ends in
// [text] is written with a quote after the bracket, so the tag loop does not strip it.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::vector<EndpointStore::ModelEntry> ParseModelIdLines(const wxString& text) {
    std::vector<EndpointStore::ModelEntry> result;
    const std::string all = WxToUtf8(text);
    size_t start = 0;
    // The test includes all.size(), so text ending in a line break yields one last empty line,
    // which is skipped; start then passes the size and the loop ends.
    while (start <= all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = TrimLine(all.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;

        bool noTools = false;
        int imageChoice = -1;  // -1 untagged, else the rightmost tag's choice
        // Tags may come in any order. Each pass cuts one off the end and then the blanks before
        // it, so that the next tag is at the end again.
        for (;;) {
            if (EndsWithNoCase(line, "[no-tools]")) {
                noTools = true;
                line.resize(line.size() - 10);
            } else if (EndsWithNoCase(line, "[image]")) {
                // The first tag met is the rightmost and wins: "m [image] [text]" sets 0 here and
                // ignores [image].
                if (imageChoice < 0) imageChoice = 1;
                line.resize(line.size() - 7);
            } else if (EndsWithNoCase(line, "[text]")) {
                if (imageChoice < 0) imageChoice = 0;
                line.resize(line.size() - 6);
            } else {
                break;
            }
            while (!line.empty() && IsBlank(line.back())) line.pop_back();
        }
        // A line made of tags alone names no model.
        if (line.empty()) continue;

        EndpointStore::ModelEntry entry;
        // The first "=" splits the line, so a name may contain more of them: "a = b=c" gives id
        // "a" and name "b=c".
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            entry.id = TrimBlanks(line.substr(0, eq));
            if (entry.id.empty()) continue;
            std::string name = TrimBlanks(line.substr(eq + 1));
            if (!name.empty() && name.front() == '"') {
                std::string unquoted;
                if (Unquote(name, unquoted)) name = unquoted;
            }
            entry.displayName = name.empty() ? PrettyModelName(entry.id) : name;
        } else {
            entry.id = line;
            entry.displayName = PrettyModelName(entry.id);
        }
        entry.noTools = noTools;
        entry.imageOutput = imageChoice < 0 ? LooksLikeImageModel(entry.id) : imageChoice == 1;
        entry.showInPicker = true;

        bool replaced = false;
        for (EndpointStore::ModelEntry& existing : result) {
            if (existing.id == entry.id) {
                // The whole entry is replaced, flags included: "m [no-tools]" followed by a plain
                // "m" ends with noTools false.
                existing = entry;
                replaced = true;
                break;
            }
        }
        if (!replaced) result.push_back(std::move(entry));
    }
    return result;
}

wxString FormatModelIdLines(const std::vector<EndpointStore::ModelEntry>& models) {
    std::string out;
    for (const EndpointStore::ModelEntry& model : models) {
        if (!model.showInPicker) continue;
        out += model.id;
        if (!model.displayName.empty()) out += " = " + Quote(model.displayName);
        // An id that looks like an image model but is not one keeps its flag.
        if (model.imageOutput)
            out += " [image]";
        else if (LooksLikeImageModel(model.id))
            out += " [text]";
        if (model.noTools) out += " [no-tools]";
        out += '\n';
    }
    return Utf8ToWx(out);
}

std::string TrimToUtf8(const wxString& text) {
    wxString copy = text;
    copy.Trim(true);
    copy.Trim(false);
    return WxToUtf8(copy);
}
