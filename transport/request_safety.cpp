#include "transport/request_safety.h"

#include <cctype>
#include <cstring>

#include "app/path_helpers.h"

namespace {

bool IsTokenChar(unsigned char c) {
    if (std::isalnum(c)) return true;
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsSchemeChar(unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
}

bool EndsAuthority(unsigned char c) {
    return c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>' || c <= ' ';
}

}  // namespace

bool IsHttpToken(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!IsTokenChar(c)) return false;
    return true;
}

bool IsSafeHeaderValue(const std::string& value) {
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool UrlSchemeIsHttps(const std::string& url) {
    size_t i = 0;
    while (i < url.size() && std::isspace(static_cast<unsigned char>(url[i]))) ++i;
    if (url.size() - i < 6) return false;
    static const char kScheme[] = "https:";
    for (size_t k = 0; k < 6; ++k)
        if (std::tolower(static_cast<unsigned char>(url[i + k])) != kScheme[k]) return false;
    return true;
}

std::string RedactUrlCredentials(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t mark = text.find("://", pos);
        if (mark == std::string::npos) break;
        // Only a real scheme (letters first) counts.
        size_t s = mark;
        while (s > pos && IsSchemeChar(static_cast<unsigned char>(text[s - 1]))) --s;
        const size_t authStart = mark + 3;
        size_t authEnd = authStart;
        while (authEnd < text.size() && !EndsAuthority(static_cast<unsigned char>(text[authEnd]))) ++authEnd;
        const size_t at = text.rfind('@', authEnd == authStart ? authStart : authEnd - 1);
        out.append(text, pos, authStart - pos);
        if (s < mark && std::isalpha(static_cast<unsigned char>(text[s])) && at != std::string::npos &&
            at >= authStart && at < authEnd) {
            out += "***";
            out.append(text, at, authEnd - at);
        } else {
            out.append(text, authStart, authEnd - authStart);
        }
        pos = authEnd;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

void RedactSecret(std::string& text, const std::string& secret) {
    static const std::string kRedacted = "[redacted]";
    constexpr size_t kMaxBytes = 900;
    if (!secret.empty()) {
        size_t pos = 0;
        while ((pos = text.find(secret, pos)) != std::string::npos) {
            text.replace(pos, secret.size(), kRedacted);
            pos += kRedacted.size();
        }
    }
    text.resize(Utf8SafeCutLength(text, kMaxBytes));
}
