/*
 * Turns JSON text into POCO values and POCO values back into JSON text. ParseJsonText runs a
 * recursive-descent parser that moves one cursor over the caller's text and stops at the first
 * error. Writing starts in AppendJsonValue: AppendAny picks a form by the exact type held, calls
 * AppendObject and AppendArray for nested values, and hands types it does not know to the
 * library's Stringifier. Strings on both sides are scanned in blocks, with a slower path for bytes
 * that need an escape. The helpers at the end look into parsed values without throwing when a
 * member or type does not match.
 */
#include "conversation/json_text.h"

#include <array>
#include <charconv>
#include <cstring>
#include <sstream>
#include <unordered_map>

#include <Poco/JSON/Stringifier.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/path_helpers.h"

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

// Each nested object or array costs stack frames, so the limit keeps hostile or broken nesting
// from exhausting the stack. The root container has depth 1: 900 levels parse and the 901st fails.
constexpr int kMaxDepth = 900;
// Objects with more members than this take the copying set(): finding the
// member again costs a walk over the object.
constexpr size_t kSwapMemberLimit = 16;

bool IsWs(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool IsStringSpecial(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// First byte that a JSON string cannot hold as it is (a control byte, a
// quote or a backslash), eight bytes at a time; `highBits` collects whether
// any byte at or above 0x80 was passed.
const char* FindStringSpecial(const char* p, const char* end, bool& highBits) {
    // In each byte, subtracting 0x20 sets the top bit when the byte is below 0x20 (0x1F - 0x20 =
    // 0xFF). XOR with a quote or backslash turns a match into 0, and 0 - 1 sets the top bit
    // likewise. `& ~w` drops bytes from 0x80 up. A borrow can mark a wrong byte only above a true
    // match, so the test for zero is exact although the position is not.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    uint64_t high = 0;
    while (end - p >= 8) {
        uint64_t w;
        // memcpy because the text may start at any address; a cast pointer would need alignment.
        std::memcpy(&w, p, 8);
        const uint64_t quote = w ^ (kOnes * '"'), slash = w ^ (kOnes * '\\');
        const uint64_t special =
            ((w - kOnes * 0x20) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash)) & ~w & kHighs;
        // The byte loop below finds the exact spot. Leaving before `high |= w` keeps bytes behind
        // the stop out of `highBits`.
        if (special) break;
        high |= w;
        p += 8;
    }
    highBits |= (high & kHighs) != 0;
    while (p < end && !IsStringSpecial(static_cast<unsigned char>(*p))) {
        highBits |= static_cast<unsigned char>(*p) >= 0x80;
        ++p;
    }
    return p;
}

// Moves `text` into the string held by `slot` (a Var that holds a
// std::string): POCO's Var has no move constructor, and the content of a
// large message should be copied once, not three times.
void MoveStringInto(const Var& slot, std::string& text) {
    // The slot must hold a std::string, otherwise extract throws. Afterwards `text` holds what the
    // slot held before, an empty string at the calls here.
    const std::string& held = slot.extract<std::string>();
    const_cast<std::string&>(held).swap(text);
}

// Holds pointers into the caller's text, which must outlive it; no terminating zero is needed, as
// reads are checked against m_end. Every method that returns false has set m_error, so callers
// just pass the false upwards.
class FastJsonParser {
public:
    FastJsonParser(std::string_view text, int objectOptions)
        : m_begin(text.data()),
          m_p(text.data()),
          m_end(text.data() + text.size()),
          m_objectOptions(objectOptions) {}

    bool ParseRoot(Var& out) {
        SkipWs();
        if (m_p == m_end) return Fail("the text is empty");
        if (!ParseValue(out, 0)) return false;
        SkipWs();
        if (m_p != m_end) return Fail("unexpected text after the value");
        return true;
    }

    std::string m_error;

private:
    bool Fail(const char* what) {
        // The byte offset is taken from the cursor at the moment of failure, so methods leave m_p
        // on the offending place before they call this.
        if (m_error.empty())
            m_error =
                std::string("Invalid JSON at byte ") + std::to_string(m_p - m_begin) + ": " + what + ".";
        return false;
    }

    void SkipWs() {
        while (m_p < m_end && IsWs(*m_p)) ++m_p;
    }

    bool Literal(const char* word, size_t len) {
        // The length is tested first so that memcmp cannot read past the end. What follows the
        // word is left to the caller: "truex" passes here and fails in ParseRoot as unexpected
        // text.
        if (static_cast<size_t>(m_end - m_p) < len || std::memcmp(m_p, word, len) != 0)
            return Fail("unknown literal");
        m_p += len;
        return true;
    }

    bool ParseValue(Var& out, int depth) {
        if (m_p == m_end) return Fail("a value is missing");
        switch (*m_p) {
            case '{': {
                Object::Ptr obj;
                if (!ParseObject(obj, depth + 1)) return false;
                out = obj;
                return true;
            }
            case '[': {
                Array::Ptr arr;
                if (!ParseArray(arr, depth + 1)) return false;
                out = arr;
                return true;
            }
            case '"': {
                std::string s;
                if (!ParseString(s)) return false;
                out = std::string();
                MoveStringInto(out, s);
                return true;
            }
            case 't':
                if (!Literal("true", 4)) return false;
                out = true;
                return true;
            case 'f':
                if (!Literal("false", 5)) return false;
                out = false;
                return true;
            case 'n':
                if (!Literal("null", 4)) return false;
                // In POCO's Var, empty() clears the value, which is how JSON null is stored; the
                // query is isEmpty().
                out.empty();
                return true;
            default:
                // Any other character lands here too, so a stray ']' or a letter is reported as "a
                // value is expected".
                return ParseNumber(out);
        }
    }

    // Expects the cursor on '{' and leaves it behind the matching '}'. When a name occurs twice
    // the later value replaces the earlier one: {"a":1,"a":2} keeps 2.
    bool ParseObject(Object::Ptr& out, int depth) {
        if (depth > kMaxDepth) return Fail("nesting is too deep");
        ++m_p;  // '{'
        out = new Object(m_objectOptions);
        SkipWs();
        if (m_p < m_end && *m_p == '}') {
            ++m_p;
            return true;
        }
        std::string key;
        while (true) {
            SkipWs();
            if (m_p == m_end || *m_p != '"') return Fail("a member name is expected");
            if (!ParseString(key)) return false;
            SkipWs();
            if (m_p == m_end || *m_p != ':') return Fail("':' is expected");
            ++m_p;
            SkipWs();
            // String members of small objects are set empty and then filled in place, which saves
            // copying the text. The search goes by key, not by position, since a sorted object may
            // put the new member anywhere. With 16 members already present, the string takes the
            // branch below and is copied.
            if (m_p < m_end && *m_p == '"' && out->size() < kSwapMemberLimit) {
                std::string s;
                if (!ParseString(s)) return false;
                out->set(key, std::string());
                for (auto it = out->begin(); it != out->end(); ++it)
                    if (it->first == key) {
                        MoveStringInto(it->second, s);
                        break;
                    }
            } else {
                Var v;
                if (!ParseValue(v, depth)) return false;
                out->set(key, v);
            }
            SkipWs();
            if (m_p == m_end) return Fail("the object is not closed");
            if (*m_p == ',') {
                // After a comma the loop insists on another name, so {"a":1,} is refused.
                ++m_p;
                continue;
            }
            if (*m_p == '}') {
                ++m_p;
                return true;
            }
            return Fail("',' or '}' is expected");
        }
    }

    bool ParseArray(Array::Ptr& out, int depth) {
        if (depth > kMaxDepth) return Fail("nesting is too deep");
        ++m_p;  // '['
        out = new Array();
        SkipWs();
        if (m_p < m_end && *m_p == ']') {
            ++m_p;
            return true;
        }
        while (true) {
            SkipWs();
            if (m_p < m_end && *m_p == '"') {
                std::string s;
                if (!ParseString(s)) return false;
                out->add(std::string());
                // The new element is the last one and found at once, so arrays need no size limit
                // for this shortcut.
                MoveStringInto(*(out->end() - 1), s);
            } else {
                Var v;
                if (!ParseValue(v, depth)) return false;
                out->add(v);
            }
            SkipWs();
            if (m_p == m_end) return Fail("the array is not closed");
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p == ']') {
                ++m_p;
                return true;
            }
            return Fail("',' or ']' is expected");
        }
    }

    bool ReadHex4(uint32_t& value) {
        if (m_end - m_p < 4) return Fail("a \\u escape is cut short");
        // Four bits are shifted in per digit: "00e9" gives 0, 0, 0xE, 0xE9. The cursor moves only
        // after all four digits proved good.
        value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = m_p[i];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return Fail("a \\u escape holds a non-hex digit");
        }
        m_p += 4;
        return true;
    }

    bool ParseEscape(std::string& out) {
        ++m_p;  // backslash
        if (m_p == m_end) return Fail("the string is not closed");
        char c = *m_p++;
        switch (c) {
            case '"':
                out.push_back('"');
                return true;
            case '\\':
                out.push_back('\\');
                return true;
            case '/':
                out.push_back('/');
                return true;
            case 'b':
                out.push_back('\b');
                return true;
            case 'f':
                out.push_back('\f');
                return true;
            case 'n':
                out.push_back('\n');
                return true;
            case 'r':
                out.push_back('\r');
                return true;
            case 't':
                out.push_back('\t');
                return true;
            case 'u': {
                uint32_t cp = 0;
                if (!ReadHex4(cp)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A high surrogate pairs with a following \u low surrogate;
                    // alone it is not a character.
                    if (m_end - m_p >= 6 && m_p[0] == '\\' && m_p[1] == 'u') {
                        const char* save = m_p;
                        m_p += 2;
                        uint32_t lo = 0;
                        if (!ReadHex4(lo)) return false;
                        if (lo >= 0xDC00 && lo <= 0xDFFF) {
                            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D <<
                            // 10) + 0x200 = 0x1F600.
                            AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
                            return true;
                        }
                        m_p = save;
                    }
                    AppendUtf8(out, 0xFFFD);
                    return true;
                }
                // A low surrogate with no high one before it is no character either, and
                // surrogates have no valid UTF-8 form.
                if (cp >= 0xDC00 && cp <= 0xDFFF) cp = 0xFFFD;
                AppendUtf8(out, cp);
                return true;
            }
            default:
                // Steps back onto the letter so that the error offset names it.
                --m_p;
                return Fail("unknown escape");
        }
    }

    // Alternates between copying a run of plain bytes and decoding one escape until the closing
    // quote. `out` is cleared first, which lets ParseObject reuse one key buffer for all names.
    bool ParseString(std::string& out) {
        ++m_p;  // opening quote
        bool nonAscii = false;
        out.clear();
        while (true) {
            const char* run = m_p;
            m_p = FindStringSpecial(m_p, m_end, nonAscii);
            out.append(run, m_p);
            if (m_p == m_end) return Fail("the string is not closed");
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return Finish(out, nonAscii);
            }
            if (c != '\\') return Fail("a control character stands unescaped in a string");
            if (!ParseEscape(out)) return false;
        }
    }

    static bool Finish(std::string& out, bool nonAscii) {
        // Bad UTF-8 is repaired rather than refused. The check is skipped when no raw byte from
        // 0x80 up was seen, as plain ASCII is valid.
        if (nonAscii && !IsValidUtf8(out)) out = RepairUtf8(out);
        return true;
    }

    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    // The grammar is checked character by character before from_chars runs, because from_chars
    // accepts forms JSON forbids, such as "1." or "inf". A leading zero ends the integer part: in
    // "01" the 1 is left over and the caller fails on it.
    bool ParseNumber(Var& out) {
        const char* start = m_p;
        bool negative = false;
        if (m_p < m_end && *m_p == '-') {
            negative = true;
            ++m_p;
        }
        if (m_p == m_end || !IsDigit(*m_p)) return Fail("a value is expected");
        if (*m_p == '0')
            ++m_p;
        else
            while (m_p < m_end && IsDigit(*m_p)) ++m_p;
        // A fraction or exponent makes the value a double even when it is whole: 1e2 is stored as
        // the double 100.
        bool integral = true;
        if (m_p < m_end && *m_p == '.') {
            integral = false;
            ++m_p;
            if (m_p == m_end || !IsDigit(*m_p)) return Fail("digits are expected after '.'");
            while (m_p < m_end && IsDigit(*m_p)) ++m_p;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            integral = false;
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
            if (m_p == m_end || !IsDigit(*m_p)) return Fail("digits are expected in the exponent");
            while (m_p < m_end && IsDigit(*m_p)) ++m_p;
        }
        // Integers take the first type that holds them exactly: 9223372036854775807 becomes Int64,
        // 9223372036854775808 UInt64, and 18446744073709551616 a double with rounding. Negative
        // numbers below the Int64 range go straight to double.
        if (integral) {
            Poco::Int64 i;
            auto r = std::from_chars(start, m_p, i);
            if (r.ec == std::errc() && r.ptr == m_p) {
                out = i;
                return true;
            }
            if (!negative) {
                Poco::UInt64 u;
                r = std::from_chars(start, m_p, u);
                if (r.ec == std::errc() && r.ptr == m_p) {
                    out = u;
                    return true;
                }
            }
        }
        double d;
        auto r = std::from_chars(start, m_p, d);
        if (r.ptr != m_p) return Fail("the number cannot be read");
        out = d;
        return true;
    }

    // m_begin <= m_p <= m_end holds throughout; m_begin serves only to compute error offsets.
    const char* m_begin;
    const char* m_p;
    const char* m_end;
    int m_objectOptions;
};

// Each byte as it stands in a JSON string: itself, or its escape. Eight
// bytes, so one store writes any of them; `length` says how many count.
struct EscapedByte {
    // The longest escape takes six characters, so seven are enough, and the length fills the
    // eighth byte.
    char text[7];
    unsigned char length;
};

constexpr std::array<EscapedByte, 256> kEscapedBytes = [] {
    std::array<EscapedByte, 256> t{};
    constexpr char kHex[] = "0123456789ABCDEF";
    for (int c = 0; c < 256; ++c) {
        EscapedByte& e = t[static_cast<size_t>(c)];
        char shortForm = 0;
        switch (c) {
            case '"':
                shortForm = '"';
                break;
            case '\\':
                shortForm = '\\';
                break;
            case '\b':
                shortForm = 'b';
                break;
            case '\f':
                shortForm = 'f';
                break;
            case '\n':
                shortForm = 'n';
                break;
            case '\r':
                shortForm = 'r';
                break;
            case '\t':
                shortForm = 't';
                break;
            default:
                break;
        }
        if (shortForm) {
            e.text[0] = '\\';
            e.text[1] = shortForm;
            e.length = 2;
        } else if (c < 0x20) {
            const char unit[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            for (int k = 0; k < 6; ++k) e.text[k] = unit[k];
            e.length = 6;
        } else {
            e.text[0] = static_cast<char>(c);
            e.length = 1;
        }
    }
    return t;
}();

// Writes one byte in its string form; the store may run up to 8 bytes past
// `d`, whatever the length.
inline char* PutEscaped(char* d, unsigned char c) {
    const EscapedByte& e = kEscapedBytes[c];
    std::memcpy(d, &e, sizeof e);
    // Surplus bytes of the store lie behind the returned pointer, where the next write covers them
    // or the final append leaves them out.
    return d + e.length;
}

// Appends [p, end) escaped, through a staging buffer: 16 plain bytes cost
// one copy, and each byte to escape a copy of the plain bytes before it and
// one store of its escape, with no string append in the loop. True when any
// byte at or above 0x80 went by.
bool AppendEscaped(std::string& out, const char* p, const char* end) {
    constexpr size_t kStage = 4096;
    // The fill level is tested once per block, so a block may start at byte 4095 and grow to 16 *
    // 6 = 96 bytes; the last 32 take the copies that run past their useful length. A larger block
    // or longer escape needs more room here.
    char stage[kStage + 16 * 6 + 32];  // room for one escaped block past kStage
    char* d = stage;
    bool high = false;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
    __m128i seen = _mm_setzero_si128();
    // 32 bytes ahead, so the 16-byte copies from inside a block stay in the text.
    while (end - p >= 32) {
        if (d >= stage + kStage) {
            out.append(stage, d);
            d = stage;
        }
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Stored before the block is examined: a plain block is then finished, and in any other
        // the loop below overwrites it.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
        seen = _mm_or_si128(seen, v);
        // Control bytes are those whose unsigned maximum with 0x1F is 0x1F.
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                                             _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        if (mask == 0) {
            p += 16;
            d += 16;
            continue;
        }
        unsigned from = 0;
        do {
            // Bits of `mask` number the bytes to escape, lowest first. For a block starting ab"c,
            // k is 2: "ab" is copied, the escaped quote follows, and `from` becomes 3. Clearing
            // the lowest set bit then moves on to the next such byte.
            const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
            std::memcpy(d, p + from, 16);  // the plain bytes before it, and some to spare
            d = PutEscaped(d + (k - from), static_cast<unsigned char>(p[k]));
            from = k + 1;
            mask &= mask - 1;
        } while (mask);
        // Advances only past the last escaped byte, not by 16, because the plain bytes after it
        // have not been kept; the next block begins with them. `from` is at least 1 here, so the
        // loop makes progress.
        p += from;
    }
    high = _mm_movemask_epi8(seen) != 0;
#endif
    // Handles the last bytes, fewer than 32 with SSE2, or the whole text without it.
    for (; p < end; ++p) {
        if (d >= stage + kStage) {
            out.append(stage, d);
            d = stage;
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        high |= c >= 0x80;
        d = PutEscaped(d, c);
    }
    out.append(stage, d);
    return high;
}

void AppendSpaces(std::string& out, unsigned n) {
    out.append(n, ' ');
}

bool AppendUnusual(std::string& out, const Var& value, unsigned indent, int step) {
    // Values the fast writer does not model (escape-unicode objects, dates,
    // ...) go through the library itself so the bytes stay its own.
    std::ostringstream s;
    Poco::JSON::Stringifier::stringify(value, s, indent, step, Poco::JSON_WRAP_STRINGS);
    out += s.str();
    return true;
}

void AppendObject(std::string& out, const Object& obj, unsigned indent, int step);
void AppendArray(std::string& out, const Array& arr, unsigned indent, int step);

void AppendInteger(std::string& out, long long v) {
    // 32 characters hold the longest 64-bit value, 20 with its sign, so to_chars cannot run out of
    // room.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void AppendUnsigned(std::string& out, unsigned long long v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Compares exact types, so nothing is converted on the way. Null pointers inside a Var are written
// as null, like an empty Var. The indent matters only to containers; plain values ignore it.
void AppendAny(std::string& out, const Var& value, unsigned indent, int step) {
    const std::type_info& t = value.type();
    if (t == typeid(Object::Ptr)) {
        const Object::Ptr& o = value.extract<Object::Ptr>();
        if (o.isNull())
            out += "null";
        else
            AppendObject(out, *o, indent, step);
    } else if (t == typeid(Array::Ptr)) {
        const Array::Ptr& a = value.extract<Array::Ptr>();
        if (a.isNull())
            out += "null";
        else
            AppendArray(out, *a, indent, step);
    } else if (t == typeid(Object)) {
        AppendObject(out, value.extract<Object>(), indent, step);
    } else if (t == typeid(Array)) {
        AppendArray(out, value.extract<Array>(), indent, step);
    } else if (value.isEmpty()) {
        out += "null";
    } else if (t == typeid(std::string)) {
        AppendJsonString(out, value.extract<std::string>());
    } else if (t == typeid(bool)) {
        out += value.extract<bool>() ? "true" : "false";
    } else if (t == typeid(Poco::Int64)) {
        AppendInteger(out, value.extract<Poco::Int64>());
    } else if (t == typeid(Poco::UInt64)) {
        AppendUnsigned(out, value.extract<Poco::UInt64>());
    } else if (t == typeid(int)) {
        AppendInteger(out, value.extract<int>());
    } else if (t == typeid(unsigned)) {
        AppendUnsigned(out, value.extract<unsigned>());
    } else if (t == typeid(long long)) {
        // typeid separates `long` from `long long` even at equal width, and Poco::Int64 is one or
        // the other depending on the platform, so both are tested.
        AppendInteger(out, value.extract<long long>());
    } else if (t == typeid(unsigned long long)) {
        AppendUnsigned(out, value.extract<unsigned long long>());
    } else if (t == typeid(double) || t == typeid(float)) {
        out += value.convert<std::string>();  // the library's own number format
    } else {
        AppendUnusual(out, value, indent, step);
    }
}

// `indent` is the column of the members, not of the braces. With indent 2 and step 2, {"a":1} puts
// the member on its own line behind two spaces and the closing brace at column 0. Indent and step
// 0 give compact text.
void AppendObject(std::string& out, const Object& obj, unsigned indent, int step) {
    if (obj.getEscapeUnicode()) {
        // A smart pointer must own what it points to, and `obj` belongs to someone else, so a copy
        // is wrapped.
        Object::Ptr copy = new Object(obj);
        AppendUnusual(out, copy, indent, step);
        return;
    }
    const unsigned ustep = static_cast<unsigned>(step);
    out.push_back('{');
    if (indent > 0) out.push_back('\n');
    // Insertion-ordered objects list their names in that order; sorted ones
    // in map order, so walking the map alongside finds each value at once.
    Object::NameList names = obj.getNames();
    auto it = obj.begin();
    std::unordered_map<std::string_view, const Var*> index;
    for (size_t i = 0; i < names.size(); ++i) {
        const Var* v = nullptr;
        // The walk holds while names and map agree. At the first mismatch, such as names b, a
        // against map order a, b, an index of all members is built and used for the rest, which
        // avoids a search per name.
        if (index.empty() && it != obj.end() && it->first == names[i]) {
            v = &it->second;
            ++it;
        } else {
            if (index.empty())
                for (auto j = obj.begin(); j != obj.end(); ++j) index.emplace(j->first, &j->second);
            // A name without a value yields a null pointer, written as null. The string_view keys
            // stay valid because `obj` and `names` outlive the index.
            v = index[names[i]];
        }
        AppendSpaces(out, indent);
        AppendJsonString(out, names[i]);
        out += indent > 0 ? ": " : ":";
        if (v)
            AppendAny(out, *v, indent + ustep, step);
        else
            out += "null";
        if (i + 1 < names.size()) out.push_back(',');
        if (step > 0) out.push_back('\n');
    }
    // The test keeps the unsigned indent from wrapping below zero.
    if (indent >= ustep) indent -= ustep;
    AppendSpaces(out, indent);
    out.push_back('}');
}

void AppendArray(std::string& out, const Array& arr, unsigned indent, int step) {
    if (arr.getEscapeUnicode()) {
        Array::Ptr copy = new Array(arr);
        AppendUnusual(out, copy, indent, step);
        return;
    }
    const unsigned ustep = static_cast<unsigned>(step);
    out.push_back('[');
    if (indent > 0) out.push_back('\n');
    for (auto it = arr.begin(); it != arr.end();) {
        AppendSpaces(out, indent);
        AppendAny(out, *it, indent + ustep, step);
        // Advancing inside the condition tells whether another element follows, so no comma stands
        // after the last one.
        if (++it != arr.end()) {
            out.push_back(',');
            if (step > 0) out.push_back('\n');
        }
    }
    // Written for an empty array as well: with indent 2 and step 2 its brackets stand two line
    // breaks apart.
    if (step > 0) out.push_back('\n');
    if (indent >= ustep) indent -= ustep;
    AppendSpaces(out, indent);
    out.push_back(']');
}

}  // namespace

// `out` changes only on success, because the value is built in a local first. `error` may be null
// and is left alone on success. Exceptions from POCO or from memory allocation also end as false
// with a message.
bool ParseJsonText(std::string_view text, Var& out, std::string* error, int objectOptions) {
    FastJsonParser parser(text, objectOptions);
    try {
        Var value;
        if (!parser.ParseRoot(value)) {
            if (error) *error = parser.m_error;
            return false;
        }
        out = value;
        return true;
    } catch (const std::exception& e) {
        if (error) *error = std::string("The JSON text could not be read: ") + e.what() + ".";
        return false;
    }
}

// Bytes from 0x80 up pass through unchecked, so broken UTF-8 stays broken. `text` must not point
// into `out`, since appending can move that buffer.
void AppendJsonString(std::string& out, std::string_view text) {
    out.push_back('"');
    AppendEscaped(out, text.data(), text.data() + text.size());
    out.push_back('"');
}

void AppendJsonStringValidUtf8(std::string& out, std::string_view text) {
    const size_t start = out.size();
    out.push_back('"');
    // The text is escaped first and validated only if a high byte went by, so ASCII text needs no
    // second scan. On a failed check everything after the opening quote is dropped and written
    // again.
    if (AppendEscaped(out, text.data(), text.data() + text.size()) && !IsValidUtf8(text)) {
        // Escapes are ASCII and end any broken sequence, so repairing the
        // text before escaping gives what repairing the output would.
        out.resize(start + 1);
        const std::string repaired = RepairUtf8(std::string(text));
        AppendEscaped(out, repaired.data(), repaired.data() + repaired.size());
    }
    out.push_back('"');
}

void AppendJsonValue(std::string& out, const Var& value, unsigned indent, int step) {
    // A step of -1 means "same as indent", so indent 0 becomes step 0. It is resolved here because
    // the writers below cast the step to unsigned.
    if (step == -1) step = static_cast<int>(indent);
    AppendAny(out, value, indent, step);
}

// Strings are written without UTF-8 repair; a caller that needs valid output can pass the result
// through ValidUtf8.
std::string JsonToCompactText(const Var& value) {
    std::string out;
    AppendJsonValue(out, value, 0, -1);
    return out;
}

std::string ValidUtf8(std::string text) {
    if (IsValidUtf8(text)) return text;
    return RepairUtf8(text);
}

// Returns a pointer into the object, so nothing is copied, but it is good only while that member
// exists. A null pointer means the name is absent; a member holding JSON null gives a pointer to
// an empty Var.
const Var* FindJsonMember(const Object& object, const std::string& key) {
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

// Only a real string counts: a member holding the number 5 gives a null pointer, not "5".
const std::string* FindJsonString(const Object& object, const std::string& key) {
    const Var* v = FindJsonMember(object, key);
    if (!v || v->type() != typeid(std::string)) return nullptr;
    return &v->extract<std::string>();
}

// Gives plain values as text, so 5 becomes "5" and true becomes "true". For null, containers and
// types without a text form it returns false and leaves `out` as it was.
bool ReadJsonText(const Var& value, std::string& out) {
    if (value.isEmpty()) return false;
    const std::type_info& t = value.type();
    if (t == typeid(std::string)) {
        out = value.extract<std::string>();
        return true;
    }
    if (t == typeid(Object::Ptr) || t == typeid(Array::Ptr) || t == typeid(Object) || t == typeid(Array))
        return false;
    try {
        out = value.convert<std::string>();
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

// The result shares the array with `value`, so changes made through it show there too. An array
// stored by value, not by pointer, gives null like any other type.
Array::Ptr AsJsonArray(const Var& value) {
    if (value.type() == typeid(Array::Ptr)) return value.extract<Array::Ptr>();
    return Array::Ptr();
}

// Follows the same rules as AsJsonArray: shared on a match, a null pointer otherwise, which
// callers must test before use.
Object::Ptr AsJsonObject(const Var& value) {
    if (value.type() == typeid(Object::Ptr)) return value.extract<Object::Ptr>();
    return Object::Ptr();
}
