// The glyph table is what the font check of the window tests walks, so it
// must hold every character outside ASCII that the sources draw: each row
// spells its code point, each macro has a row, and no string literal of the
// interface sources carries such a character past the table.

#include "app/glyphs.h"
#include "app/path_helpers.h"

#include <gtest/gtest.h>
#include <wx/string.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte as stored, so the scanner counts lines and decodes UTF-8 from the
// real file contents. A file that cannot be opened gives an empty string, which EveryMacroHasARow
// checks for.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Pads to at least four hex digits, so 0xB7 prints as U+00B7. Sixteen chars are enough for the
// prefix, eight digits and the terminator.
std::string CodePointText(char32_t cp) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
}

// The code points of well-formed UTF-8 sequences in `bytes`; stray bytes
// (binary signatures such as a PNG header) are skipped.
std::vector<char32_t> CodePointsOf(const std::string& bytes) {
    std::vector<char32_t> points;
    for (size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // The count of leading one bits in the first byte gives the sequence length: 0xE2 >> 4 is
        // 0xE, so three bytes. A continuation byte such as 0x89 matches no pattern and gets length
        // 0.
        const size_t length = lead < 0x80           ? 1
                              : (lead >> 5) == 0x6  ? 2
                              : (lead >> 4) == 0xE  ? 3
                              : (lead >> 3) == 0x1E ? 4
                                                    : 0;
        // The size test comes first, so the loop below never reads past the end when a sequence is
        // cut off.
        bool whole = length > 0 && i + length <= bytes.size();
        for (size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            // Moves on by one byte, not by `length`, so a good sequence that starts right after a
            // stray byte is still found.
            ++i;
            continue;
        }
        // The mask strips the length bits from the lead byte, and each later byte adds six bits.
        // For E2 80 94, 0xE2 & 0x0F is 2, then 2 << 6 | 0 is 0x80, then 0x80 << 6 | 0x14 is
        // 0x2014.
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        points.push_back(cp);
        i += length;
    }
    return points;
}

// The value of up to `most` hex digits at `at`; `used` counts them.
unsigned HexAt(const std::string& src, size_t at, size_t most, size_t& used) {
    unsigned value = 0;
    for (used = 0;
         used < most && at + used < src.size() && std::isxdigit(static_cast<unsigned char>(src[at + used]));
         ++used) {
        const char d = static_cast<char>(std::tolower(static_cast<unsigned char>(src[at + used])));
        // After tolower the letters sort above '9', so one comparison separates them from the
        // digits. "B7" gives 11, then 11 * 16 + 7 = 183. With no hex digit at `at`, both the value
        // and `used` stay 0.
        value = value * 16 + static_cast<unsigned>(d <= '9' ? d - '0' : d - 'a' + 10);
    }
    return value;
}

// Holding resolved bytes makes a character typed directly and the same one written with escapes
// look alike to CodePointsOf.
struct Literal {
    // Counted from 1, and taken where the literal opens, even if a raw string spans several lines.
    int line = 0;
    std::string bytes;  // escapes resolved
};

// The string and character literals of a C++ source, comments skipped.
std::vector<Literal> LiteralsOf(const std::string& src) {
    std::vector<Literal> literals;
    int line = 1;
    auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    // Compares the whole word before the quote, not just its last letter, so an identifier that
    // merely ends in R is not taken for a raw string prefix.
    auto isRawPrefix = [&](size_t quote) {
        size_t start = quote;
        while (start > 0 && isWord(src[start - 1])) --start;
        const std::string word = src.substr(start, quote - start);
        return word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR";
    };
    for (size_t i = 0; i < src.size(); ++i) {
        const char c = src[i];
        if (c == '\n') {
            ++line;
        } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            while (i < src.size() && src[i] != '\n') ++i;
            // Steps back so that the outer loop's ++i lands on the newline, which the first branch
            // then counts.
            --i;
        } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            const size_t end = src.find("*/", i + 2);
            // An unclosed comment runs to the end of the source. The jump to `stop` skips the
            // newlines inside, so they are added to `line` first.
            const size_t stop = end == std::string::npos ? src.size() : end + 2;
            for (size_t k = i; k < stop; ++k) line += src[k] == '\n';
            i = stop - 1;
        } else if (c == '"' && isRawPrefix(i)) {
            const size_t open = src.find('(', i);
            // Builds the exact closing mark from the delimiter: R"x( ends only at )x", so quotes
            // and parentheses inside the body do not end the literal. Backslashes in the body are
            // kept as they stand, since raw strings have no escapes.
            const std::string close = ")" + src.substr(i + 1, open - i - 1) + "\"";
            const size_t end = src.find(close, open);
            Literal lit{line, src.substr(open + 1, end - open - 1)};
            // Runs after `lit` has taken its start line, so the newlines in the body only shift
            // what follows.
            for (char k : lit.bytes) line += k == '\n';
            literals.push_back(lit);
            i = end + close.size() - 1;
        } else if (c == '"' || (c == '\'' && !(i > 0 && isWord(src[i - 1])))) {
            // An apostrophe right after a word character does not come here, so the digit
            // separator in 1'000 opens no literal.
            Literal lit{line, {}};
            for (++i; i < src.size() && src[i] != c && src[i] != '\n'; ++i) {
                if (src[i] != '\\') {
                    lit.bytes += src[i];
                    continue;
                }
                // The character after the backslash is consumed here, before the loop tests for
                // the closing quote, so an escaped quote does not end the literal.
                const char e = src[++i];
                size_t used = 0;
                if (e == 'x') {
                    // Each \x escape yields one byte, so \xE2\x80\x94 becomes three bytes that
                    // CodePointsOf later joins into one code point. Adding `used` leaves i on the
                    // last digit.
                    lit.bytes += static_cast<char>(HexAt(src, i + 1, 8, used));
                    i += used;
                } else if (e >= '0' && e <= '7') {
                    unsigned value = 0;
                    size_t digits = 0;
                    // `e` is itself the first digit and i already stands on it, hence the step of
                    // digits - 1 afterwards: \0 has one digit and moves i no further.
                    while (digits < 3 && src[i + digits] >= '0' && src[i + digits] <= '7')
                        value = value * 8 + (src[i + digits++] - '0');
                    lit.bytes += static_cast<char>(value);
                    i += digits - 1;
                } else if (e == 'u' || e == 'U') {
                    // These escapes name a code point, not a byte, so it is encoded as UTF-8 to
                    // match the other literals.
                    AppendUtf8(lit.bytes, HexAt(src, i + 1, e == 'u' ? 4 : 8, used));
                    i += used;
                } else {
                    lit.bytes += '?';
                }
            }
            literals.push_back(lit);
        }
    }
    return literals;
}

// Marks compared against input and never drawn.
bool IsUndrawnMark(char32_t cp) {
    return cp == 0xFEFF || cp == 0xFFFD;
}

TEST(Glyphs, EachRowSpellsItsCodePointOnce) {
    std::set<std::string> names;
    std::set<char32_t> points;
    for (const glyph::Entry& entry : glyph::kAll) {
        const wxString text = wxString::FromUTF8(entry.utf8);
        // An assertion, because the next line reads text[0]. FromUTF8 gives an empty string for
        // invalid UTF-8, so a badly spelled row stops here too.
        ASSERT_EQ(text.length(), 1u) << entry.name;
        EXPECT_EQ(static_cast<char32_t>(text[0].GetValue()), entry.codePoint) << entry.name;
        EXPECT_GE(entry.codePoint, 0x80u) << entry.name;
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name << " twice";
        EXPECT_TRUE(points.insert(entry.codePoint).second) << CodePointText(entry.codePoint) << " twice";
    }
}

TEST(Glyphs, EveryMacroHasARow) {
    const std::string header = ReadFile(fs::path(CV_SOURCE_DIR) / "app" / "glyphs.h");
    ASSERT_FALSE(header.empty());
    std::set<std::string> rows;
    for (const glyph::Entry& entry : glyph::kAll) rows.insert(entry.name);
    // The space after the name is part of the pattern, so a GLYPH_ define with nothing behind it
    // on the line is not matched. Group 1 is the bare name, compared with Entry::name.
    const std::regex define(R"(#define (GLYPH_\w+) )");
    size_t macros = 0;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), define); it != std::sregex_iterator();
         ++it) {
        ++macros;
        EXPECT_TRUE(rows.count((*it)[1].str())) << (*it)[1].str() << " has no row in glyph::kAll";
    }
    // The loop proves that each macro has a row; equal counts then expose a row whose macro is
    // gone.
    EXPECT_EQ(macros, rows.size());
}

TEST(Glyphs, InterfaceSourcesDrawNoCharacterOutsideTheTable) {
    const fs::path root(CV_SOURCE_DIR);
    const fs::path table = root / "app" / "glyphs.h";
    size_t scanned = 0;
    for (const char* folder :
         {"agent", "app", "connections", "conversation", "frame", "library", "models", "platform", "projects",
          "session", "settings", "tools", "transport", "widgets"}) {
        if (!fs::exists(root / folder)) continue;
        for (const auto& item : fs::recursive_directory_iterator(root / folder)) {
            const fs::path& path = item.path();
            if (!item.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
            // The table is the one place where these characters may be spelled out, so it is left
            // out of the scan.
            if (fs::equivalent(path, table)) continue;
            ++scanned;
            for (const Literal& lit : LiteralsOf(ReadFile(path))) {
                for (char32_t cp : CodePointsOf(lit.bytes)) {
                    if (cp < 0x80 || IsUndrawnMark(cp)) continue;
                    // ADD_FAILURE does not end the test, so one run lists every offending literal
                    // with its file and line.
                    ADD_FAILURE() << fs::relative(path, root).string() << ":" << lit.line << " spells "
                                  << CodePointText(cp)
                                  << " in a literal; use a GLYPH_ macro from app/glyphs.h";
                }
            }
        }
    }
    // Missing folders are skipped silently, so a wrong CV_SOURCE_DIR would otherwise scan nothing
    // and pass.
    EXPECT_GT(scanned, 100u);
}

TEST(Glyphs, ScannerSeesEscapedAndLiteralCharacters) {
    const std::string src =
        "// \xE2\x80\x94 in a comment\n"
        "const char* a = \"ok \\xE2\\x80\\x94\";\n"
        "/* \xE2\x9C\x93 */ const char* b = \"\xE2\x9C\x93\";\n"
        "int n = 1'000; char c = 'x'; const char* png = \"\\x89PNG\";\n"
        "const char* r = R\"x(\xE2\x86\x92)x\"; const char* u = \"\\u00B7\";\n";
    std::vector<char32_t> found;
    for (const Literal& lit : LiteralsOf(src))
        for (char32_t cp : CodePointsOf(lit.bytes))
            if (cp >= 0x80) found.push_back(cp);
    EXPECT_EQ(found, (std::vector<char32_t>{0x2014, 0x2713, 0x2192, 0x00B7}));
}

}  // namespace
