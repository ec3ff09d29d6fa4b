/*
 * Holds the program's own JSON writer and reader to the behaviour of the Poco library. Random
 * documents go through both writers and both readers, and the texts must be equal. Fixed cases pin
 * the layout of empty containers, the escapes, number types, key order and the refusal of
 * malformed text. A plain byte-by-byte escaper kept here serves as the reference for the faster
 * one, and Python reads some of the output as an independent check.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include "app/path_helpers.h"
#include "conversation/json_text.h"
#include "tests/conversation/python_json.h"
#include "tests/support/temp_home.h"

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

// The reference text. A step of -1 makes the library use the indent itself as the step for nested
// levels.
std::string PocoText(const Var& v, unsigned indent) {
    std::ostringstream s;
    Poco::JSON::Stringifier::stringify(v, s, indent, -1, Poco::JSON_WRAP_STRINGS);
    return s.str();
}

std::string OurText(const Var& v, unsigned indent) {
    std::string out;
    AppendJsonValue(out, v, indent);
    return out;
}

// Makes random JSON trees from a seed, so a failing seed reported by a test can be run again. The
// generator's state moves on with each draw, so adding or reordering draws changes the documents
// of all seeds.
class RandomDoc {
public:
    explicit RandomDoc(unsigned seed) : m_rng(seed) {}

    // Joins 0 to 11 pieces. Each multi-byte piece is a whole UTF-8 sequence, so the text is always
    // valid UTF-8; malformed bytes are tried in the escaping and reader tests instead.
    std::string Text() {
        static const char* const kPieces[] = {"a",
                                              "Z",
                                              " ",
                                              "/",
                                              "\"",
                                              "\\",
                                              "\t",
                                              "\n",
                                              "\r",
                                              "\b",
                                              "\f",
                                              "\x01",
                                              "\x07",
                                              "\x0b",
                                              "\x1f",
                                              "\x7f",
                                              "\xc3\xa9",
                                              "\xe6\x97\xa5",
                                              "\xf0\x9f\x98\x80",
                                              "key",
                                              "{",
                                              "}",
                                              "[",
                                              "]",
                                              ":",
                                              ",",
                                              "0"};
        std::string s;
        int n = Pick(12);
        for (int i = 0; i < n; ++i) s += kPieces[Pick(sizeof kPieces / sizeof *kPieces)];
        return s;
    }

    Var Value(int depth) {
        // Below depth 3 only the kinds 0 to 6 remain, which hold no children, so the recursion
        // ends. An array adds one level and an object two, since MakeObject adds one more for its
        // values.
        int kind = Pick(depth > 3 ? 7 : 10);
        switch (kind) {
            case 0:
                return Text();
            case 1:
                // Shifts the 32-bit draw to the range -2147483648 to 2147483647, so negative
                // numbers occur as well.
                return Poco::Int64(static_cast<int64_t>(m_rng()) - (1ll << 31));
            case 2:
                return Var();
            case 3:
                return Pick(2) == 0;
            case 4:
                // The five largest unsigned 64-bit values, which no signed type can hold.
                return Poco::UInt64(18446744073709551615ull - Pick(5));
            case 5:
                return std::string();
            case 6:
                return Poco::Int64(Pick(100));
            case 7:
            case 8:
                // One object in four keeps its insertion order, so sorted and ordered objects are
                // mixed within one document.
                return MakeObject(depth + 1, Pick(4) == 0 ? Poco::JSON_PRESERVE_KEY_ORDER : 0);
            default: {
                Array::Ptr arr = new Array();
                int n = Pick(5);
                for (int i = 0; i < n; ++i) arr->add(Value(depth + 1));
                return arr;
            }
        }
    }

    Object::Ptr MakeObject(int depth, int options) {
        Object::Ptr obj = new Object(options);
        int n = Pick(6);
        // The index at the end keeps the keys of one object distinct even when two random texts
        // are equal: i is a single digit, so the last characters differ.
        for (int i = 0; i < n; ++i) obj->set(Text() + std::to_string(i), Value(depth + 1));
        return obj;
    }

private:
    // Gives 0 to n - 1; n must not be zero.
    int Pick(size_t n) { return static_cast<int>(m_rng() % n); }
    std::mt19937 m_rng;
};

}  // namespace

// The writer must stay byte for byte what the library writes: request
// bodies and conversation files are compared and hashed as text.
TEST(JsonWriter, MatchesTheLibraryStringifierOnRandomDocuments) {
    for (unsigned seed = 1; seed <= 400; ++seed) {
        RandomDoc gen(seed);
        // Every third seed keeps insertion order at the top level; the others let the library sort
        // the keys.
        Object::Ptr doc = gen.MakeObject(0, seed % 3 == 0 ? Poco::JSON_PRESERVE_KEY_ORDER : 0);
        for (unsigned indent : {0u, 2u})
            ASSERT_EQ(PocoText(doc, indent), OurText(doc, indent)) << "seed " << seed;
    }
}

TEST(JsonWriter, EmptyContainersAndNumbersKeepTheLibraryLayout) {
    Object::Ptr doc = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
    doc->set("o", Object::Ptr(new Object()));
    doc->set("a", Array::Ptr(new Array()));
    doc->set("d", 0.05);
    doc->set("t", 0.4);
    doc->set("n", Var());
    doc->set("i", 40);
    EXPECT_EQ(OurText(doc, 0), "{\"o\":{},\"a\":[],\"d\":0.05,\"t\":0.4,\"n\":null,\"i\":40}");
    EXPECT_EQ(PocoText(doc, 2), OurText(doc, 2));
    // With an indent, the library closes an empty object on a new line and puts a blank line into
    // an empty array; without one, both stay {} and []. The writer has to copy this uneven layout.
    EXPECT_EQ(OurText(doc, 2),
              "{\n  \"o\": {\n  },\n  \"a\": [\n\n  ],\n  \"d\": 0.05,\n  \"t\": 0.4,\n  \"n\": null,\n"
              "  \"i\": 40\n}");
}

TEST(JsonWriter, EscapingIsPinned) {
    std::string out;
    AppendJsonString(out,
                     "a/b \"q\" \\ \x01\x07\x0b\x1f\x7f \t\n\r\b\f \xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80");
    EXPECT_EQ(out,
              "\"a/b \\\"q\\\" \\\\ \\u0001\\u0007\\u000B\\u001F\x7f \\t\\n\\r\\b\\f \xc3\xa9 \xe6\x97\xa5 "
              "\xf0\x9f\x98\x80\"");
    EXPECT_TRUE(cvtest::PythonJsonParses(out));
    std::string all;
    // All 128 ASCII codes, starting with the zero byte, which has to be escaped and must not end
    // the text.
    for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
    std::string quoted;
    AppendJsonString(quoted, all);
    EXPECT_EQ(PocoText(all, 0), quoted);
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("all.json"), quoted);
    // Comparing with the library shows equal text only; here Python decodes it and must get back
    // the same 128 characters.
    EXPECT_EQ(cvtest::RunPython("import json,sys; s=json.load(open(sys.argv[1])); "
                                "sys.exit(0 if s == ''.join(map(chr, range(128))) else 1)",
                                {dir.Sub("all.json")})
                  .status,
              0);
}

namespace {

// The former writer, byte by byte: escapes for the quote, the backslash and
// the control bytes, every other byte as it is.
std::string FormerJsonString(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char ch : text) {
        // The cast is needed because char may be signed: c3 would then be negative, count as less
        // than 0x20 and be escaped as a control byte.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20)
                    out += std::string("\\u00") + kHex[c >> 4] + kHex[c & 0xF];
                else
                    out.push_back(ch);
        }
    }
    return out + "\"";
}

}  // namespace

// The escaper copies 16 bytes at a time, so every tricky piece is tried at
// each offset around those blocks, and random byte strings of many lengths
// besides. The repairing form must give what repairing the whole output did.
TEST(JsonWriter, EscapingMatchesTheFormerWriterByteForByte) {
    // Besides the escapes these hold broken UTF-8: cut sequences, a surrogate, a code point past
    // U+10FFFF, an overlong slash and stray continuation bytes. The zero byte is built with a
    // count, since a literal would give an empty string.
    const std::string pieces[] = {"",
                                  "\"",
                                  "\\",
                                  std::string(1, '\0'),
                                  "\x01\x1f",
                                  "\b\f\n\r\t",
                                  "\x7f",
                                  "\xff",
                                  "\xc3",
                                  "\xe6\x97",
                                  "\xed\xa0\x80",
                                  "\xf4\x90\x80\x80",
                                  "\xc0\xaf",
                                  "\x80\xbf",
                                  "\xe2\x80\xa8\xe2\x80\xa9",
                                  "\xf0\x9f\x98\x80",
                                  "\xef\xbb\xbf",
                                  "\xef\xbf\xbd",
                                  "\xc3\xa9\"\\/\xe6\x97\xa5\x01"};
    std::vector<std::string> texts;
    // Offsets 0 to 40 carry each piece across the block edges at 16 and 32, while the filler after
    // it shrinks from 40 bytes to none.
    for (const std::string& piece : pieces)
        for (size_t at = 0; at <= 40; ++at)
            texts.push_back(std::string(at, 'a') + piece + std::string(40 - at, 'b'));
    std::mt19937 rng(7);
    const char alphabet[] = {'a',    ' ',    '"',    '\\',   '\n',   '\x01', '\x7f',
                             '\x80', '\xbf', '\xc3', '\xa9', '\xe2', '\xf0', '\xff'};
    for (size_t length = 0; length < 300; ++length)
        for (int round = 0; round < 4; ++round) {
            std::string t;
            // In even rounds about seven bytes in eight are x, which leaves runs long enough to be
            // copied in blocks; odd rounds are dense with special bytes.
            const bool plainRuns = round % 2 == 0;
            for (size_t i = 0; i < length; ++i)
                t.push_back(plainRuns && rng() % 8 ? 'x' : alphabet[rng() % sizeof alphabet]);
            texts.push_back(t);
        }
    for (const std::string& text : texts) {
        // The bracket is there beforehand to show that the escaper appends and leaves what the
        // string already holds.
        std::string plain = "[";
        AppendJsonString(plain, text);
        ASSERT_EQ(plain, "[" + FormerJsonString(text)) << ::testing::PrintToString(text);
        std::string repaired = "[";
        AppendJsonStringValidUtf8(repaired, text);
        // The reference escapes first and repairs the whole afterwards; the repairing form must
        // reach the same bytes in one call.
        ASSERT_EQ(repaired, "[" + RepairUtf8(FormerJsonString(text))) << ::testing::PrintToString(text);
        ASSERT_TRUE(IsValidUtf8(repaired));
    }
}

TEST(JsonReader, ReadsWhatTheLibraryReads) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        RandomDoc gen(seed);
        // Odd seeds give indented text, so the reader also meets white space between the tokens.
        const std::string text = PocoText(gen.MakeObject(0, 0), seed % 2 ? 2 : 0);
        Poco::JSON::Parser parser;
        Var theirs = parser.parse(text);
        Var ours;
        std::string error;
        ASSERT_TRUE(ParseJsonText(text, ours, &error)) << error << "\n" << text;
        // The library's tree is written by the library and ours by our writer. The writer tests
        // above show the two writers agree, so a difference here points to the reader.
        ASSERT_EQ(PocoText(theirs, 0), OurText(ours, 0)) << "seed " << seed;
    }
}

TEST(JsonReader, NumbersTakeTheLibraryTypes) {
    Var v;
    // A whole number becomes Int64, and UInt64 only when it is too large for that. A fraction or
    // an exponent gives a double, so 1e3 is 1000.0 and not an integer.
    ASSERT_TRUE(ParseJsonText("[1, -5, 18446744073709551615, 4294967296000, 0.5, 1e3, -0]", v));
    Array::Ptr a = AsJsonArray(v);
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(a->get(0).type(), typeid(Poco::Int64));
    EXPECT_EQ(a->get(1).type(), typeid(Poco::Int64));
    EXPECT_EQ(a->get(2).type(), typeid(Poco::UInt64));
    EXPECT_EQ(a->get(3).extract<Poco::Int64>(), 4294967296000ll);
    EXPECT_EQ(a->get(4).type(), typeid(double));
    EXPECT_DOUBLE_EQ(a->get(5).extract<double>(), 1000.0);
}

TEST(JsonReader, RejectsMalformedText) {
    // Covers missing and cut text, trailing commas, a missing colon or value, bad numbers, text
    // after the end, single quotes, a raw tab in a string and unknown or broken escapes.
    const char* const kBad[] = {"",      "   ",     "{",        "[1,]",    "{\"a\" 1}",   "{\"a\":1,}",
                                "\"abc", "tru",     "nul",      "01",      "1.",          "-",
                                "[1] x", "{'a':1}", "\"a\tb\"", "\"\\x\"", "\"\\u12G4\"", "{\"a\":}"};
    for (const char* text : kBad) {
        Var v;
        std::string error;
        EXPECT_FALSE(ParseJsonText(text, v, &error)) << text;
        // A refusal must come with a message, even for empty input.
        EXPECT_FALSE(error.empty()) << text;
    }
    // The brackets are balanced, so only the depth of 5000 can be the reason for the refusal.
    std::string deep(5000, '[');
    Var v;
    EXPECT_FALSE(ParseJsonText(deep + std::string(5000, ']'), v));
}

TEST(JsonReader, RepairsMalformedUtf8AndDecodesEscapes) {
    Var v;
    // Each malformed byte turns into its own U+FFFD, so ff fe gives two. The lone c3 stands right
    // before the closing quote and must not swallow it. The escaped surrogate pair joins to one
    // four-byte character, and a half without its partner becomes U+FFFD.
    ASSERT_TRUE(
        ParseJsonText("[\"ab\xff\xfe"
                      "cd\xc3\", \"\\u00e9\\/\\ud83d\\ude00\", \"\\ud800x\", \"\\udc00\"]",
                      v));
    Array::Ptr a = AsJsonArray(v);
    EXPECT_EQ(a->get(0).extract<std::string>(),
              "ab\xef\xbf\xbd\xef\xbf\xbd"
              "cd\xef\xbf\xbd");
    EXPECT_EQ(a->get(1).extract<std::string>(), "\xc3\xa9/\xf0\x9f\x98\x80");
    EXPECT_EQ(a->get(2).extract<std::string>(), "\xef\xbf\xbdx");
    EXPECT_EQ(a->get(3).extract<std::string>(), "\xef\xbf\xbd");
    for (auto it = a->begin(); it != a->end(); ++it) EXPECT_TRUE(IsValidUtf8(it->extract<std::string>()));
}

TEST(JsonReader, KeepsKeyOrderWhenAsked) {
    Var v;
    ASSERT_TRUE(
        ParseJsonText("{\"z\":1,\"a\":{\"y\":2,\"b\":3}}", v, nullptr, Poco::JSON_PRESERVE_KEY_ORDER));
    EXPECT_EQ(JsonToCompactText(v), "{\"z\":1,\"a\":{\"y\":2,\"b\":3}}");
    // Without the option the keys come out sorted, in nested objects too.
    ASSERT_TRUE(ParseJsonText("{\"z\":1,\"a\":{\"y\":2,\"b\":3}}", v));
    EXPECT_EQ(JsonToCompactText(v), "{\"a\":{\"b\":3,\"y\":2},\"z\":1}");
}

TEST(Utf8Check, AcceptsOnlyWellFormedSequences) {
    EXPECT_TRUE(IsValidUtf8("plain ascii text, long enough to take the fast path"));
    EXPECT_TRUE(IsValidUtf8("\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"));
    // In order: two overlong forms, a surrogate, a code point past U+10FFFF, a cut sequence, a
    // byte that never occurs in UTF-8 and a continuation byte without a lead.
    for (const char* bad :
         {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3", "\xff", "\x80"})
        EXPECT_FALSE(IsValidUtf8(bad)) << bad;
}
