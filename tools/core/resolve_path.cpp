#include "tools/core/resolve_path.h"

#include <cstdlib>
#include <filesystem>

#include "app/path_helpers.h"

namespace {

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string ExpandVariables(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '$' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        size_t begin = i + 1;
        size_t end = begin;
        bool braced = text[begin] == '{';
        if (braced) {
            end = text.find('}', begin);
            if (end == std::string::npos) {
                out += text.substr(i);
                break;
            }
            ++begin;
        } else {
            while (end < text.size() && IsNameChar(text[end])) ++end;
        }
        const std::string name = text.substr(begin, end - begin);
        if (name.empty()) {
            out += text[i];
            continue;
        }
        const char* value = std::getenv(name.c_str());
        if (value) {
            out += value;
        } else {
            out += text.substr(i, (braced ? end + 1 : end) - i);  // unknown names stay as written
        }
        i = braced ? end : end - 1;
    }
    return out;
}

std::string Normalise(const std::filesystem::path& path) {
    std::string text = path.lexically_normal().generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::string ResolvePath(const std::string& argument, const std::string& base) {
    std::string text = TrimAsciiBlanks(argument);
    if (text.size() >= 2 &&
        ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\'')))
        text = TrimAsciiBlanks(text.substr(1, text.size() - 2));
    text = ExpandVariables(text);
    if (text.empty()) return std::string();
    if (text == "~" || text.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return std::string();
        text = std::string(home) + text.substr(1);
    }
    std::filesystem::path path = std::filesystem::u8path(text);
    if (path.is_relative()) {
        if (base.empty() || base.front() != '/') return std::string();
        path = std::filesystem::u8path(base) / path;
    }
    return Normalise(path);
}

bool IsPathWithin(const std::string& path, const std::string& root) {
    if (path.empty() || root.empty()) return false;
    const std::string p = Normalise(std::filesystem::u8path(path));
    const std::string r = Normalise(std::filesystem::u8path(root));
    if (p == r) return true;
    if (r == "/") return p.front() == '/';
    return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}
