/*
 * Derives an image flag and a readable name from a model id, using nothing but its text. Both
 * functions look only at the part after the last "/", so a provider prefix has no effect. They
 * split that part with SplitAt but at different separators.
 */
#include "connections/model_names.h"

#include <vector>

namespace {

std::string LastPathSegment(const std::string& id) {
    const size_t slash = id.rfind('/');
    return slash == std::string::npos ? id : id.substr(slash + 1);
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Pieces between separators; empty pieces are kept so callers decide.
std::vector<std::string> SplitAt(const std::string& text, const char* separators) {
    // Starts with one empty piece, so back() is valid from the first character on and empty text
    // yields one piece.
    std::vector<std::string> pieces(1);
    for (char c : text) {
        bool separator = false;
        for (const char* s = separators; *s; ++s)
            if (c == *s) separator = true;
        if (separator)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

}  // namespace

bool LooksLikeImageModel(const std::string& modelId) {
    std::string segment = LastPathSegment(modelId);
    for (char& c : segment) c = AsciiLower(c);
    // Whole pieces are compared: "gpt-image-1" matches, "imagen-3" does not.
    for (const std::string& piece : SplitAt(segment, "-.:_"))
        if (piece == "image") return true;
    return false;
}

std::string PrettyModelName(const std::string& modelId) {
    std::string out;
    // The dot does not separate here, so version numbers stay whole: "gpt-4.1-mini" becomes "GPT
    // 4.1 Mini".
    for (std::string piece : SplitAt(LastPathSegment(modelId), "-:_")) {
        if (piece.empty()) continue;
        for (char& c : piece) c = AsciiLower(c);
        if (piece == "gpt" || piece == "ai" || piece == "vl" || piece == "xl") {
            for (char& c : piece) c = AsciiUpper(c);
        } else {
            piece[0] = AsciiUpper(piece[0]);
        }
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return out.empty() ? modelId : out;
}
