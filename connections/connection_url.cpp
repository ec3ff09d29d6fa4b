/*
 * Cuts up base URLs by plain text search, apart from the save check, which has Poco parse them.
 * The preset lookup compares hosts, the clear-text warning combines a scheme test with the
 * loopback test, and the version helpers move a trailing "/v1" from the base to the chat path.
 * Nothing here keeps state or touches the network.
 */
#include "connections/connection_url.h"

#include <cctype>

#include <Poco/URI.h>

#include "connections/provider_presets.h"

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsDecimalOctet(const std::string& part) {
    // The three-digit limit also keeps std::stoi from overflowing; an empty part is refused before
    // it could throw.
    if (part.empty() || part.size() > 3) return false;
    for (char c : part)
        if (c < '0' || c > '9') return false;
    return std::stoi(part) <= 255;
}

}  // namespace

std::string HostOfUrl(const std::string& url) {
    std::string text = url;
    if (text.size() > 2) {
        const size_t scheme = text.find("://");
        if (scheme != std::string::npos) text.erase(0, scheme + 3);
    }
    const size_t end = text.find_first_of("/?#");
    if (end != std::string::npos) text.erase(end);
    const size_t at = text.find('@');
    if (at != std::string::npos) text.erase(0, at + 1);
    const size_t colon = text.find(':');
    if (colon != std::string::npos) text.erase(colon);
    return Lower(text);
}

// Only hosts are compared, so a preset's URL with another path or port still counts as that
// preset.
int ProviderIndexFromHost(const std::string& url) {
    const std::string host = HostOfUrl(url);
    if (host == HostOfUrl(OpenAiPresetBaseUrl())) return kPresetOpenAi;
    if (host == HostOfUrl(OpenRouterPresetBaseUrl())) return kPresetOpenRouter;
    return kPresetCustom;
}

std::string TrimTrailingSlashes(std::string text) {
    while (text.size() > 8 && text.back() == '/') text.pop_back();
    return text;
}

bool IsSaveableBaseUrl(const std::string& baseUrl) {
    try {
        const Poco::URI uri(baseUrl);
        const std::string scheme = uri.getScheme();
        // A bare "?" or "#" at the end parses to an empty query or fragment, so the raw text is
        // searched for both characters too. Poco throws on a malformed URL, which ends in false
        // below.
        return (scheme == "http" || scheme == "https") && !uri.getHost().empty() &&
               uri.getUserInfo().empty() && uri.getRawQuery().empty() && uri.getFragment().empty() &&
               baseUrl.find('?') == std::string::npos && baseUrl.find('#') == std::string::npos;
    } catch (...) {
        return false;
    }
}

bool IsLoopbackHost(const std::string& host) {
    std::string h = Lower(host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h == "localhost" || h == "::1" || h == "0:0:0:0:0:0:0:1") return true;
    // Dotted IPv4 in 127.0.0.0/8, all four parts plain decimal.
    if (!StartsWith(h, "127.")) return false;
    int parts = 0;
    size_t pos = 0;
    while (pos <= h.size()) {
        size_t dot = h.find('.', pos);
        if (dot == std::string::npos) dot = h.size();
        if (!IsDecimalOctet(h.substr(pos, dot - pos))) return false;
        ++parts;
        pos = dot + 1;
    }
    return parts == 4;
}

std::string HostForMessages(const std::string& url) {
    std::string rest = url;
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos) rest.erase(0, scheme + 3);
    const size_t end = rest.find_first_of("/?#");
    if (end != std::string::npos) rest.erase(end);
    // The last "@" is taken, so a password that itself contains one is cut off whole and stays out
    // of messages.
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) rest.erase(0, at + 1);
    std::string host;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        host = close == std::string::npos ? rest : rest.substr(0, close + 1);
    } else {
        host = rest.substr(0, rest.find(':'));
    }
    return host;
}

bool SendsKeyInClear(const std::string& baseUrl) {
    if (!StartsWith(Lower(baseUrl), "http://")) return false;
    return !IsLoopbackHost(HostForMessages(baseUrl));
}

bool BaseUrlEndsInVersion(const std::string& baseUrl) {
    const std::string base = Lower(TrimTrailingSlashes(baseUrl));
    return base.size() > 3 && base.compare(base.size() - 3, 3, "/v1") == 0 && HostOfUrl(base) != "v1";
}

BaseAndChatPath MoveVersionIntoChatPath(const std::string& baseUrl, const std::string& chatPath) {
    BaseAndChatPath moved{TrimTrailingSlashes(baseUrl), NormalizeChatPath(chatPath)};
    if (!BaseUrlEndsInVersion(baseUrl)) return moved;
    moved.baseUrl.erase(moved.baseUrl.size() - 3);
    if (Lower(moved.chatPath).rfind("/v1/", 0) != 0) moved.chatPath = "/v1" + moved.chatPath;
    return moved;
}

std::string RequestPreviewText(const std::string& baseUrl, const std::string& chatPath) {
    const std::string base = TrimTrailingSlashes(baseUrl);
    if (base.empty()) return "POST <base URL + chat path>";
    return "POST " + base + NormalizeChatPath(chatPath);
}
