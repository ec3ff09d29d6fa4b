/*
 * Turns pasted text into a download link and a file name, or into a sentence for the user. The
 * hub's host names are worked out from its base URL; a link to one of them must have the shape of
 * a file link and is rewritten to the direct form, while other hosts keep their path. The last hub
 * read from the settings is kept under a mutex, so the GUI thread should read it once before
 * workers ask for it.
 */
#include "models/model_link.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "app/startup_tables.h"

namespace {

// The public hub's short host; another hub has none.
const char* const kPublicHubHost = "huggingface.co";
const char* const kPublicHubShortHost = "hf.co";

// Changes only A to Z, whatever the locale, so UTF-8 bytes and the length of the text stay as they
// were.
std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>';
}

// Takes an unsigned char so that UTF-8 bytes from 0x80 up are not seen as negative and refused as
// control characters.
bool IsRefusedInFileName(unsigned char c) {
    if (c < 0x20) return true;
    switch (c) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return false;
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Does no bounds check: the caller guarantees that pos + count lies within the text.
bool IsDigits(const std::string& text, size_t pos, size_t count) {
    for (size_t i = pos; i < pos + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

ParsedModelLink Refuse(std::string error) {
    ParsedModelLink result;
    result.error = std::move(error);
    return result;
}

// Guards LastHubSlot and HubRead, which hand out plain references; hold it for as long as either
// is used.
std::mutex& HubMutex() {
    static std::mutex mutex;
    return mutex;
}

ModelHubHosts& LastHubSlot() {
    static ModelHubHosts hosts;
    return hosts;
}

bool& HubRead() {
    static bool read = false;
    return read;
}

}  // namespace

bool ModelHubHosts::Contains(const std::string& host) const {
    // A hub without a host has empty names, which an empty host would otherwise match.
    if (host.empty()) return false;
    return host == mainHost || host == wwwHost || (!shortHost.empty() && host == shortHost);
}

ModelHubHosts ModelHubHostsFor(const std::string& baseUrl) {
    ModelHubHosts hub;
    hub.baseUrl = baseUrl;
    while (hub.baseUrl.size() > 1 && hub.baseUrl.back() == '/') hub.baseUrl.pop_back();
    const size_t schemeEnd = hub.baseUrl.find("://");
    const size_t start = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    size_t end = hub.baseUrl.find_first_of("/?#", start);
    if (end == std::string::npos) end = hub.baseUrl.size();
    std::string authority = hub.baseUrl.substr(start, end - start);
    const size_t at = authority.rfind('@');
    // User info goes before the cut at the colon, since it may hold a colon of its own.
    if (at != std::string::npos) authority.erase(0, at + 1);
    std::string host = authority.substr(0, authority.find(':'));
    // A bracketed IPv6 address is full of colons, so it is cut after "]" instead. Without a
    // closing bracket, npos + 1 wraps to 0 and the host comes out empty.
    if (!host.empty() && host.front() == '[') host = authority.substr(0, authority.find(']') + 1);
    host = AsciiLower(host);
    if (host.empty()) return hub;
    if (host.rfind("www.", 0) == 0) host.erase(0, 4);
    hub.mainHost = host;
    hub.wwwHost = "www." + host;
    if (host == kPublicHubHost) hub.shortHost = kPublicHubShortHost;
    return hub;
}

ModelHubHosts CurrentModelHubHosts() {
    ModelHubHosts hub = ModelHubHostsFor(ModelHubBaseUrl());
    std::lock_guard<std::mutex> lock(HubMutex());
    LastHubSlot() = hub;
    HubRead() = true;
    return hub;
}

ModelHubHosts LastModelHubHosts() {
    {
        // The inner block releases the mutex before the fallback, which locks it again; holding it
        // across that call would deadlock.
        std::lock_guard<std::mutex> lock(HubMutex());
        if (HubRead()) return LastHubSlot();
    }
    return CurrentModelHubHosts();
}

std::string ModelHubFileUrl(const ModelHubHosts& hub, const std::string& owner, const std::string& repo,
                            const std::string& file) {
    // Nothing is percent-encoded here, so the parts must be ready for use in a URL.
    return hub.baseUrl + "/" + owner + "/" + repo + "/resolve/main/" + file;
}

ParsedModelLink ParseModelLink(const std::string& input, const ModelHubHosts& hub) {
    try {
        size_t begin = 0;
        size_t end = input.size();
        while (begin < end && IsTrimmed(input[begin])) ++begin;
        while (end > begin && IsTrimmed(input[end - 1])) --end;
        std::string text = input.substr(begin, end - begin);
        if (text.empty()) return Refuse("Paste a link to a .gguf file first.");

        const size_t hash = text.find('#');
        // The fragment goes before anything is split, so a slash or "?" inside it cannot shift the
        // cuts below.
        if (hash != std::string::npos) text.erase(hash);

        // The lower-case copy serves only the scheme tests; paths can be case-sensitive, so the
        // link itself keeps its case.
        const std::string lower = AsciiLower(text);
        if (lower.rfind("http://", 0) == 0)
            return Refuse("Use an https:// link. Plain http downloads are not allowed.");
        if (lower.rfind("https://", 0) != 0)
            return Refuse("That doesn't look like a web link. It should start with https://");

        constexpr size_t kAfterScheme = 8;
        const size_t slash = text.find('/', kAfterScheme);
        const size_t question = text.find('?', kAfterScheme);
        // npos is the largest size_t, so the minimum is whichever mark was found, and npos only
        // when both are missing.
        const size_t authorityEnd =
            std::min(slash, question) == std::string::npos ? text.size() : std::min(slash, question);
        const std::string authority = text.substr(kAfterScheme, authorityEnd - kAfterScheme);
        std::string path;
        std::string query;
        // With a "?" before the first slash, path and query both stay empty and the link is
        // refused further down.
        if (slash != std::string::npos && (question == std::string::npos || question > slash)) {
            if (question == std::string::npos) {
                path = text.substr(slash);
            } else {
                path = text.substr(slash, question - slash);
                query = text.substr(question);
            }
        }

        // The port is dropped for the host comparison only; the finished URL uses the authority as
        // typed.
        const std::string host = AsciiLower(authority.substr(0, authority.find(':')));
        if (host.empty() || authority.find('@') != std::string::npos)
            return Refuse("That link has no valid website name in it.");

        if (hub.Contains(host)) {
            std::string segments[4];
            size_t count = 0;
            size_t pos = path.empty() ? 0 : 1;
            // Takes owner, repository, link kind and branch; what remains may still contain
            // folders. "/o/r/blob/main/sub/x.gguf" leaves "sub/x.gguf" and becomes
            // "/o/r/resolve/main/sub/x.gguf".
            while (count < 4 && !path.empty()) {
                const size_t next = path.find('/', pos);
                if (next == std::string::npos) break;
                segments[count++] = path.substr(pos, next - pos);
                pos = next + 1;
            }
            const std::string rest = count == 4 ? path.substr(pos) : std::string();
            if (count < 4 || rest.empty() || (segments[2] != "blob" && segments[2] != "resolve"))
                return Refuse(
                    "That's a model page, not a file. On Hugging Face open \"Files and versions\", click the "
                    ".gguf file you want, and copy that link.");
            path = "/" + segments[0] + "/" + segments[1] + "/resolve/" + segments[3] + "/" + rest;
        }

        const size_t lastSlash = path.rfind('/');
        const std::string name =
            PercentDecode(lastSlash == std::string::npos ? std::string() : path.substr(lastSlash + 1));
        // The name is tested after decoding, so an encoded slash as in "a%2Fb.gguf" is caught by
        // the character check below. The URL keeps its encoded form.
        const std::string lowerName = AsciiLower(name);
        if (!EndsWith(lowerName, ".gguf"))
            return Refuse("That link isn't a .gguf file. Corvantis can only download GGUF model files.");
        if (IsSplitGgufName(lowerName))
            return Refuse("This model is split into several files (" + name +
                          "). Split models aren't supported here yet. Pick a single-file .gguf, or download "
                          "every part in your browser and put them in the models folder.");
        for (unsigned char c : name)
            if (IsRefusedInFileName(c)) return Refuse("The file name in that link can't be used on Windows.");

        ParsedModelLink result;
        result.ok = true;
        result.url = "https://" + authority + path + query;
        result.fileName = name;
        return result;
    } catch (...) {
        // Only allocation can throw here; the caller still gets a sentence.
        return Refuse("That link has no valid website name in it.");
    }
}

// Reads the setting, so it belongs on the GUI thread, and it also refreshes what LastModelHubHosts
// returns.
ParsedModelLink ParseModelLink(const std::string& text) {
    return ParseModelLink(text, CurrentModelHubHosts());
}

std::string PercentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so "a%4" is kept whole. Decoded bytes are not
        // scanned again: "%2541" becomes "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool IsSplitGgufName(const std::string& lowerName) {
    if (!EndsWith(lowerName, ".gguf")) return false;
    const size_t stemLength = lowerName.size() - 5;
    if (stemLength < 15) return false;
    // For "m-00001-of-00003.gguf" the stem has 16 bytes, so p is 1: digits start at 2, "-of-" at 7
    // and the last digits at 12 less one, index 11.
    const size_t p = stemLength - 15;  // "-NNNNN-of-NNNNN"
    return lowerName[p] == '-' && IsDigits(lowerName, p + 1, 5) && lowerName.compare(p + 6, 4, "-of-") == 0 &&
           IsDigits(lowerName, p + 10, 5);
}

std::string FormatDownloadSize(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value *= 1.0 / 1024.0;
        ++unit;
    }
    // The largest input gives "16777216.0", ten characters, so the conversion cannot run out of
    // room and its error code is not checked.
    char buffer[64];
    // to_chars ignores the process locale: the decimal point is always ".".
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, unit == 0 ? 0 : 1);
    return std::string(buffer, written.ptr) + " " + kUnits[unit];
}
