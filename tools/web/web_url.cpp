#include "tools/web/web_url.h"

#include <idn2.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/path_helpers.h"

namespace {

constexpr const char* kSchemeRefusal =
    "Only http:// and https:// URLs are supported. Local files, data URLs, JavaScript URLs, and other "
    "schemes are blocked.";

bool IsWebSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAsciiCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Characters that never belong in a host name; '%' and non-ASCII bytes are
// left for the resolver (and IDNA) to accept or refuse.
bool IsForbiddenHostChar(unsigned char c) {
    return c == ' ' || std::strchr("\"<>\\^`{|}[]", c) != nullptr;
}

bool IsHostNameChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
}

bool IsIPv6LiteralChar(unsigned char c) {
    // Hexadecimal groups, dots of an embedded IPv4 address, and a zone
    // after '%' (letters, digits, "-._~" and percent escapes).
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr(":.%-_~", c) != nullptr;
}

bool ParsePort(std::string_view text, uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Fills asciiHost or hostError from the host as written.
void ConvertHost(WebUrlParts& parts) {
    std::string bare = parts.host;
    if (bare.size() > 1 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    if (IsAscii(bare)) {
        parts.asciiHost = LowerAsciiCopy(bare);
        return;
    }
    // Non-transitional UTS #46 processing maps full-width letters and
    // digits and the ideographic full stop to ASCII before encoding.
    char* out = nullptr;
    int rc = idn2_to_ascii_8z(bare.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
    if (rc != IDN2_OK || !out) {
        parts.hostError =
            WebErrorText(rc == IDN2_OK ? -1 : rc, rc == IDN2_OK ? "no result" : idn2_strerror(rc));
        return;
    }
    // Characters that map to nothing (U+00AD, U+200B, U+FE0E) can leave no
    // name at all, or an empty label: nothing to resolve. One final dot
    // is the root's, not an empty label.
    std::string_view name(out);
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos ||
        name.back() == '.') {
        parts.hostError = "the host name is empty after conversion";
        return;
    }
    // The mapping passes some ASCII through (a space from U+3000, '_'):
    // only a host name may be resolved and sent.
    for (const char* c = out; *c; ++c)
        if (!IsHostNameChar(static_cast<unsigned char>(*c))) {
            parts.hostError = std::string("the host's ASCII form \"") + out +
                              "\" holds a character that is not allowed in a host name";
            return;
        }
    parts.asciiHost = LowerAsciiCopy(out);
}

// A blank would end the request line's target, and trimming would take
// one at the end away when the composed text is read again: it is sent,
// and kept, as %20. Nothing else is encoded or decoded.
std::string EncodeBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

// Splits scheme://[userinfo@]host[:port][path][?query][#fragment].
bool SplitWebUrl(const std::string& url, WebUrlParts& parts, std::string& wrong) {
    for (char c : url)
        if (IsControl(static_cast<unsigned char>(c))) {
            wrong = "the address holds a control character";
            return false;
        }
    size_t colon = url.find(':');
    if (colon == std::string::npos || url.compare(colon, 3, "://") != 0) {
        wrong = "the scheme is not followed by \"://\"";
        return false;
    }
    parts.scheme = url.substr(0, colon);
    size_t authorityStart = colon + 3;
    size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) authorityEnd = url.size();
    std::string_view authority(url.data() + authorityStart, authorityEnd - authorityStart);

    // User information is skipped up to the last '@', the one a browser
    // also takes as the end of it.
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host;
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            wrong = "the IPv6 host has no closing bracket";
            return false;
        }
        host = authority.substr(0, close + 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                wrong = "characters follow the IPv6 host";
                return false;
            }
            hasPort = true;
            portText = rest.substr(1);
        }
        if (host.size() == 2) {
            wrong = "the host is empty";
            return false;
        }
        for (char c : host.substr(1, host.size() - 2))
            if (!IsIPv6LiteralChar(static_cast<unsigned char>(c))) {
                wrong = "the IPv6 host holds a character that is not allowed";
                return false;
            }
    } else {
        size_t portColon = authority.find(':');
        host = authority.substr(0, portColon);
        if (portColon != std::string_view::npos) {
            hasPort = true;
            portText = authority.substr(portColon + 1);
        }
        for (char c : host)
            if (IsForbiddenHostChar(static_cast<unsigned char>(c))) {
                wrong = "the host holds a character that is not allowed in a host name";
                return false;
            }
    }
    if (host.empty()) {
        wrong = "the host is empty";
        return false;
    }

    const bool secure = LowerAsciiCopy(parts.scheme) == "https";
    uint16_t port = secure ? 443 : 80;
    // "host:" with nothing after it keeps the default port.
    if (hasPort && !portText.empty() && !ParsePort(portText, port)) {
        wrong = "the port is not a number from 1 to 65535";
        return false;
    }

    size_t fragment = url.find('#', authorityEnd);
    std::string_view rest(url.data() + authorityEnd,
                          (fragment == std::string::npos ? url.size() : fragment) - authorityEnd);
    size_t query = rest.find('?');
    parts.url = url;
    parts.host = std::string(host);
    parts.path = EncodeBlanks(rest.substr(0, query));
    parts.extra = query == std::string_view::npos ? std::string() : EncodeBlanks(rest.substr(query));
    parts.port = port;
    parts.secure = secure;
    return true;
}

}  // namespace

std::string TrimWebText(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsWebSpace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && IsWebSpace(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string WebErrorText(long code, std::string_view text) {
    if (code == 0) return "0";
    std::string out = std::to_string(code);
    std::string trimmed = TrimWebText(text);
    if (!trimmed.empty()) out += " (" + trimmed + ")";
    return out;
}

bool ValidateWebFetchUrl(const std::string& text, WebUrlParts& parts, std::string& error) {
    std::string url = TrimWebText(text);
    if (url.empty()) {
        error = "web_fetch_url requires a URL.";
        return false;
    }
    if (url.find_first_of("\r\n") != std::string::npos) {
        error = "web_fetch_url accepts one URL only.";
        return false;
    }
    std::string head = LowerAsciiCopy(std::string_view(url).substr(0, 8));
    if (head.compare(0, 7, "http://") != 0 && head.compare(0, 8, "https://") != 0) {
        error = kSchemeRefusal;
        return false;
    }
    if (!IsValidUtf8(url)) {
        error = "Could not convert URL to Unicode form.";
        return false;
    }
    WebUrlParts split;
    std::string wrong;
    if (!SplitWebUrl(url, split, wrong)) {
        error = "Could not parse URL (" + wrong + ").";
        return false;
    }
    std::string scheme = LowerAsciiCopy(split.scheme);
    if (scheme != "http" && scheme != "https") {
        error = "Only http:// and https:// URLs are supported.";
        return false;
    }
    if (split.path.empty()) split.path = "/";
    ConvertHost(split);
    parts = std::move(split);
    return true;
}

std::string BracketIPv6Host(const std::string& host) {
    if (host.find(':') == std::string::npos) return host;
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') return host;
    return "[" + host + "]";
}

std::string ComposeWebUrl(const WebUrlParts& parts) {
    std::string scheme = LowerAsciiCopy(parts.scheme);
    std::string out = scheme + "://" + BracketIPv6Host(parts.host);
    bool defaultPort =
        parts.port == 0 || (scheme == "http" && parts.port == 80) || (scheme == "https" && parts.port == 443);
    if (!defaultPort) out += ":" + std::to_string(parts.port);
    out += parts.path.empty() ? std::string("/") : parts.path;
    out += parts.extra;
    return out;
}
