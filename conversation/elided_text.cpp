/*
 * Shortens long tool-call arguments and tool results while leaving a way back to the full text.
 * ElideToolCallsArray hands each call's arguments to ShrinkToolCallArguments, which shortens the
 * strings inside the JSON or, failing that, wraps the start of the raw text in a small object.
 * Each cut passes the whole text to a store callback and puts the returned path into a marker.
 * StoreElidedBody saves a text under a name made from its hash, and ElidedToolResultText rewrites
 * a finished result around such a path. A failed store yields an empty path, and the shortening
 * still goes ahead.
 */
#include "conversation/elided_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <Poco/JSON/Object.h>

#include "app/path_helpers.h"
#include "conversation/content_hash.h"
#include "conversation/json_text.h"
#include "conversation/large_output.h"
#include "platform/durable_file_writer.h"
#include "platform/fs.h"

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

constexpr size_t kArgumentsKeepBytes = 200;
// Arguments up to this many bytes are never touched; kShrunkJsonLimit below decides whether the
// shortened JSON is small enough to use.
constexpr size_t kShrinkThreshold = 600;
constexpr size_t kShrunkJsonLimit = 1200;
// Room for the marker, so that a text barely over the limit is not cut for no gain. With 200 bytes
// kept, strings up to 360 bytes stay whole.
constexpr size_t kLongTextSlack = 160;
constexpr size_t kErrorSummaryLines = 6;
constexpr size_t kErrorSummaryBytes = 480;

bool IsContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Moves a cut back to the start of the UTF-8 character it would split. A cut at or past the end
// becomes the text's size, and no byte is read there.
size_t BackToCharStart(const std::string& text, size_t cut) {
    if (cut > text.size()) cut = text.size();
    while (cut > 0 && cut < text.size() && IsContinuation(text[cut])) --cut;
    return cut;
}

// An unset callback and a throwing one both come out as "", which callers treat as not stored.
std::string CallStore(const ElidedTextStore& store, const std::string& text) {
    if (!store) return std::string();
    try {
        return store(text);
    } catch (...) {
        return std::string();
    }
}

bool IsBlankByte(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// Returns the path relative to the base folder, or "" when the text is too short, the folder is
// missing or the write fails. No exception leaves it.
std::string StoreElidedBody(const std::string& text, const std::string& base, uint64_t minimumBytes) {
    try {
        if (base.empty() || text.empty() || text.size() < minimumBytes) return std::string();
        const std::string vars = GetVarsFolder(base);
        if (vars.empty()) return std::string();
        char name[48];
        std::snprintf(name, sizeof name, "elided_%016llx.txt",
                      static_cast<unsigned long long>(ContentHash(text)));
        const std::string relative = std::string("Vars/") + name;
        const std::string file = JoinPath(vars, name);
        // The same text always maps to the same name, so a regular file of matching size counts as
        // already stored and is not written again.
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) == text.size())
            return relative;
        // Not fsynced: the text can be made again, but a reader never sees
        // half of it.
        platform::DurableWriteOptions options;
        options.durable = false;
        platform::DurableFileWriter out(file, options);
        // The path is returned only after Commit succeeds, so a marker does not name a file that
        // failed to be written.
        if (!out.Write(text.data(), text.size()) || !out.Commit()) return std::string();
        return relative;
    } catch (...) {
        return std::string();
    }
}

std::string ElideLongText(const std::string& text, uint64_t keepBytes, const ElidedTextStore& store) {
    // A text that already carries a marker is returned as it is; cutting it again could lose the
    // path to the full copy.
    if (text.size() <= keepBytes + kLongTextSlack || IsElidedToolCallText(text)) return text;
    size_t cut = static_cast<size_t>(std::min<uint64_t>(keepBytes, text.size()));
    while (cut > 0 && IsContinuation(text[cut])) --cut;
    // The store gets the entire text and not just the removed tail, so the saved file is complete
    // by itself. For 1000 ASCII bytes with 200 kept, the marker reports 800.
    const std::string path = CallStore(store, text);
    return text.substr(0, cut) + MakeElidedToolCallMarker(text.size() - cut, path);
}

// Builds new containers on the way down and leaves the input tree unmodified. Strings are
// shortened at any depth, but member names, numbers, booleans and null handles pass through
// unchanged.
Var ElideJsonStrings(const Var& value, uint64_t keepBytes, const ElidedTextStore& store) {
    if (value.type() == typeid(std::string))
        return ElideLongText(value.extract<std::string>(), keepBytes, store);
    if (value.type() == typeid(Object::Ptr)) {
        const Object::Ptr& in = value.extract<Object::Ptr>();
        if (in.isNull()) return value;
        // Keeps the members in the order getNames gives, so the shortened arguments read like the
        // original ones.
        Object::Ptr out = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
        for (const std::string& name : in->getNames()) {
            const Var* member = FindJsonMember(*in, name);
            out->set(name, member ? ElideJsonStrings(*member, keepBytes, store) : Var());
        }
        return out;
    }
    if (value.type() == typeid(Array::Ptr)) {
        const Array::Ptr& in = value.extract<Array::Ptr>();
        if (in.isNull()) return value;
        Array::Ptr out = new Array();
        for (auto it = in->begin(); it != in->end(); ++it) out->add(ElideJsonStrings(*it, keepBytes, store));
        return out;
    }
    return value;
}

// The fallback for arguments that cannot be shortened string by string. The first 200 bytes may
// end in the middle of a JSON token, so they are stored as a string value, which keeps the result
// valid JSON.
std::string ElideToolCallArguments(const std::string& text, const ElidedTextStore& store) {
    size_t cut = std::min(text.size(), kArgumentsKeepBytes);
    while (cut > 0 && cut < text.size() && IsContinuation(text[cut])) --cut;
    const std::string path = CallStore(store, text);
    Object::Ptr wrapper = new Object();
    wrapper->set("_elided_arguments",
                 text.substr(0, cut) + MakeElidedToolCallMarker(text.size() - cut, path));
    return JsonToCompactText(wrapper);
}

std::string ShrinkToolCallArguments(const std::string& text, const ElidedTextStore& store) {
    if (text.size() <= kShrinkThreshold) return text;
    std::string copy;
    bool haveCopy = false;
    Var parsed;
    // Text that does not parse, or whose root is not an object, leaves haveCopy false and goes to
    // the wrapper below.
    if (ParseJsonText(text, parsed, nullptr, Poco::JSON_PRESERVE_KEY_ORDER) &&
        !AsJsonObject(parsed).isNull()) {
        copy = JsonToCompactText(ElideJsonStrings(parsed, kArgumentsKeepBytes, store));
        // Many medium strings can escape the cut: ten of 300 bytes are each under 360, so the JSON
        // stays near 3000 bytes and the wrapper is used.
        haveCopy = copy.size() <= kShrunkJsonLimit;
    }
    if (!haveCopy) {
        try {
            copy = ElideToolCallArguments(text, store);
        } catch (...) {
            return text;
        }
    }
    // Markers and the wrapper add bytes of their own, so the copy is used only when it is really
    // shorter.
    return copy.size() < text.size() ? copy : text;
}

// A null handle means that nothing changed or that something failed, and the caller's array still
// stands. Otherwise the result is a complete replacement with the calls in the same order.
Array::Ptr ElideToolCallsArray(const Array::Ptr& calls, const ElidedTextStore& store) {
    if (calls.isNull()) return Array::Ptr();
    try {
        Array::Ptr out = new Array();
        bool changed = false;
        for (auto it = calls->begin(); it != calls->end(); ++it) {
            Object::Ptr call = AsJsonObject(*it);
            const Var* fn = call.isNull() ? nullptr : FindJsonMember(*call, "function");
            Object::Ptr function = fn ? AsJsonObject(*fn) : Object::Ptr();
            const std::string* args = function.isNull() ? nullptr : FindJsonString(*function, "arguments");
            if (args) {
                std::string shrunk = ShrinkToolCallArguments(*args, store);
                if (shrunk != *args) {
                    // Both the function and the call around it are copied before being changed,
                    // since message objects may be shared with a snapshot on another thread.
                    // Members that are not replaced remain shared.
                    Object::Ptr newFunction = new Object(*function);
                    newFunction->set("arguments", shrunk);
                    Object::Ptr newCall = new Object(*call);
                    newCall->set("function", newFunction);
                    out->add(newCall);
                    changed = true;
                    continue;
                }
            }
            // Calls without text arguments, and those already short enough, go in as the same
            // value and not as a copy.
            out->add(*it);
        }
        return changed ? out : Array::Ptr();
    } catch (...) {
        return Array::Ptr();
    }
}

// Finds the card, then the first "file: " line after it, and returns that line without a trailing
// note in parentheses. A line "file: Vars/a.txt  (12 KB)" gives "Vars/a.txt"; without card or line
// the result is "".
std::string ExtractLargeOutputVariablePath(const std::string& text) {
    static const std::string card = "[LARGE OUTPUT -> stored as variable]";
    // The card alone is 36 bytes, so a shorter text cannot contain it.
    if (text.size() <= 35) return std::string();
    const size_t at = text.find(card);
    if (at == std::string::npos) return std::string();
    const size_t file = text.find("\nfile: ", at);
    if (file == std::string::npos) return std::string();
    const size_t start = file + 7;
    const size_t end = text.find_first_of("\r\n", start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.size() > 2) {
        const size_t paren = line.find("  (");
        if (paren != std::string::npos) line.resize(paren);
    }
    return line;
}

// Expects a "[tool: name]" line, then the invocation line, then the body; text of another shape is
// returned unchanged. The two lines, an error summary and the closing status survive, and a note
// replaces the rest.
std::string ElidedToolResultText(const std::string& text, const std::string& path) {
    if (text.rfind("[tool: ", 0) != 0) return text;
    const size_t first = text.find('\n');
    if (first == std::string::npos) return text;
    const size_t second = text.find('\n', first + 1);
    if (second == std::string::npos) return text;
    const std::string header = text.substr(0, first);
    const std::string invocation = text.substr(first + 1, second - first - 1);
    // The prompt mark is removed only for quoting the call in the note; the rebuilt result keeps
    // the invocation line as it was.
    const std::string call = invocation.rfind("> ", 0) == 0 ? invocation.substr(2) : invocation;

    // Searches from the end, so a similar line inside the tool's output is not mistaken for the
    // real status.
    const size_t statusAt = text.rfind("\n[status:");
    const std::string status = statusAt == std::string::npos ? std::string() : text.substr(statusAt + 1);

    std::string summary;
    const size_t errorAt = text.size() > 8 ? text.find("\n[error]\n") : std::string::npos;
    if (errorAt != std::string::npos) {
        const size_t fenceStart = errorAt + 9;
        const size_t fenceEnd = text.find('\n', fenceStart);
        // The line after "[error]" must consist of backticks alone: the first other character has
        // to be the newline that ends it. Without such a fence no summary is made.
        const bool fenced = fenceEnd != std::string::npos && fenceEnd > fenceStart &&
                            text.find_first_not_of('`', fenceStart) == fenceEnd;
        if (fenced) {
            const std::string fence = text.substr(fenceStart, fenceEnd - fenceStart);
            const size_t bodyStart = fenceEnd + 1;
            // The closing line must equal the opening fence exactly, so a longer or shorter run of
            // backticks in the error text does not end it. If none is found, the rest of the text
            // counts as the error.
            const size_t close = text.find("\n" + fence + "\n", bodyStart);
            const std::string error =
                text.substr(bodyStart, close == std::string::npos ? std::string::npos : close - bodyStart);
            bool cut = false;
            size_t lineEnd = std::string::npos, pos = 0;
            // Looks for the sixth newline. With fewer, lineEnd ends as npos and the whole error is
            // kept; with seven lines the first six stay and cut becomes true. Six lines with a
            // final newline do not count as cut.
            for (size_t n = 0; n < kErrorSummaryLines; ++n) {
                lineEnd = error.find('\n', pos);
                if (lineEnd == std::string::npos) break;
                pos = lineEnd + 1;
            }
            if (lineEnd != std::string::npos) {
                summary = error.substr(0, lineEnd);
                cut = lineEnd + 1 < error.size();
            } else {
                summary = error;
            }
            // Applied after the line limit, because a few very long lines could still exceed the
            // byte budget.
            if (summary.size() > kErrorSummaryBytes) {
                summary.resize(BackToCharStart(summary, kErrorSummaryBytes));
                cut = true;
            }
            while (!summary.empty() && IsBlankByte(summary.back())) summary.pop_back();
            if (cut && !summary.empty()) summary += "\n... [error truncated]";
        }
    }

    std::string tool;
    // Skips the 7 bytes of "[tool: " and the closing bracket, so "[tool: read]" gives "read". A
    // header without the bracket leaves tool empty, which leads to the cautious note.
    if (header.size() > 8 && header.back() == ']') tool = header.substr(7, header.size() - 8);

    std::string note;
    // A saved copy takes precedence over rerunning any tool. Without one, only the four read-only
    // tools may be repeated; any other name, even an empty one, gets the warning against a rerun.
    if (!path.empty()) {
        note = "[body elided to fit context. The full result is saved as a variable at " + path +
               " - grep or read_range that file for the lines you need instead of rerunning `" + call +
               "`.]\n";
    } else if (tool == "read" || tool == "ls" || tool == "grep" || tool == "pwd") {
        note = "[body elided to fit context. This was a read-only tool result. Repeat `" + call +
               "` only if the user needs the omitted output again.]\n";
    } else {
        note =
            "[body elided to fit context. This tool may have side effects or is not approved for automatic "
            "replay. Do not rerun `" +
            call + "` just to recover omitted output.]\n";
    }
    std::string result = header + "\n" + invocation + "\n\n" + note;
    if (!summary.empty()) result += "\n[error summary preserved from the elided result]\n" + summary + "\n";
    if (!status.empty()) result += "\n" + status;
    return result;
}
