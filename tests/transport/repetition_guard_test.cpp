#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "transport/tool_argument_repetition.h"

namespace {

// Reference: the period search written the plain way (compare every
// period from the end). The fast detector must agree with it exactly.
bool ReferenceDetect(const std::string& text, const RepetitionGuardParams& params) {
    const uint64_t n = text.size();
    if (n == 0 || n < params.minWindow) return false;
    uint64_t p = params.minPeriod;
    if (p > params.maxPeriod) return false;
    for (;;) {
        const uint64_t repeats =
            p < params.longPeriodFrom ? params.shortPeriodRepeats : params.longPeriodRepeats;
        const uint64_t window = std::max(p * repeats, params.minWindow);
        if (window > n) return false;
        bool equal = true;
        for (uint64_t j = n; j-- > n - window + p && j >= p;) {
            if (text[j] != text[j - p]) {
                equal = false;
                break;
            }
        }
        if (equal) break;
        if (p == params.maxPeriod) return false;
        ++p;
    }
    const uint64_t unit = std::min(p, n);
    bool seen[256] = {};
    int distinct = 0;
    bool letter = false;
    for (uint64_t i = n - unit; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        distinct += seen[c] ? 0 : 1;
        seen[c] = true;
        letter = letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128;
    }
    return distinct >= 6 && letter;
}

std::string Repeat(const std::string& unit, size_t totalBytes) {
    std::string text;
    while (text.size() < totalBytes) text += unit;
    text.resize(totalBytes);
    return text;
}

RepetitionGuardParams Standard() {
    return RepetitionGuardParams{};
}

RepetitionGuardParams Thinking() {
    RepetitionGuardParams params;
    params.minWindow = 1000;
    return params;
}

std::string Ordinary(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    static const char kWords[][10] = {"path", "file",   "the", "value", "\"name\"", "{",   "}",
                                      ":",    "select", "42",  "where", "\\n",      "and", "line"};
    std::string text;
    while (text.size() < n) {
        text += kWords[rng() % 14];
        text += ' ';
    }
    text.resize(n);
    return text;
}

struct GuardCase {
    const char* name;
    std::string text;
    RepetitionGuardParams params;
    bool m_expected;
};

TEST(RepetitionGuardTest, DecidesTheListedCases) {
    const std::string sixteen = "abcdefghijklmnop";
    const std::string fifteen = "abcdefghijklmno";
    std::string longUnit = Ordinary(5000, 7);
    std::string greek = "\xCE\xB1\xCE\xB2\xCE\xB3 \xCE\xB4\xCE\xB5\xCE\xB6, ";  // "αβγ δεζ, "

    // A tail that repeats with period 256 over 1024 bytes, in 1500 bytes of text.
    std::string period256 = Ordinary(476, 3) + Repeat(Ordinary(256, 4), 1024);

    const GuardCase cases[] = {
        {"short text never flagged", Repeat(sixteen, 32767), Standard(), false},
        {"16 letters x 2048 flagged at 32768", Repeat(sixteen, 32768), Standard(), true},
        {"5 distinct letters not flagged", Repeat("abcde", 40000), Standard(), false},
        {"one character not flagged", std::string(40000, 'x'), Standard(), false},
        {"ten digits not flagged", Repeat("0123456789", 40000), Standard(), false},
        {"filler punctuation not flagged", Repeat("{}[],:; \n\"", 40000), Standard(), false},
        {"15-byte unit found at period 30", Repeat(fifteen, 40000), Standard(), true},
        {"period above 4096 not flagged", Repeat(longUnit, 40000), Standard(), false},
        {"ordinary text not flagged", Ordinary(40000, 11), Standard(), false},
        {"20-byte unit x 50 with window 1000", Repeat("abcdefghijklmnopqrst", 1000), Thinking(), true},
        {"200-byte unit needs 1600 bytes (1599)", "#" + Repeat(Ordinary(200, 5), 1599), Thinking(), false},
        {"200-byte unit needs 1600 bytes (1600)", Repeat(Ordinary(200, 5), 1600), Thinking(), true},
        {"period 256 in 1500 bytes not flagged", period256, Thinking(), false},
        {"non-Latin phrase flagged", Repeat(greek, 40000), Standard(), true},
        {"empty text", std::string(), RepetitionGuardParams{16, 4096, 8, 256, 4, 0}, false},
    };
    for (const GuardCase& c : cases) {
        EXPECT_EQ(DetectRepeatingToolArguments(c.text, c.params), c.m_expected) << c.name;
        EXPECT_EQ(ReferenceDetect(c.text, c.params), c.m_expected) << "reference: " << c.name;
    }
}

TEST(RepetitionGuardTest, SixDistinctBytesAreTheThreshold) {
    // Units of exactly 16 bytes whose distinct byte count is 5, then 6.
    const std::string five = "aabbccddeeaabbcd";
    const std::string six = "aabbccddeeffabcd";
    EXPECT_FALSE(DetectRepeatingToolArguments(Repeat(five, 32768), Standard()));
    EXPECT_TRUE(DetectRepeatingToolArguments(Repeat(six, 32768), Standard()));
    // Six distinct bytes but no letter and no high byte.
    EXPECT_FALSE(DetectRepeatingToolArguments(Repeat("0123456789!?#$%&", 32768), Standard()));
    // One letter is enough.
    EXPECT_TRUE(DetectRepeatingToolArguments(Repeat("0123456789!?#$%x", 32768), Standard()));
}

TEST(RepetitionGuardTest, AMismatchInsideTheWindowPreventsTheMatch) {
    std::string text = Repeat("abcdefghijklmnopqrstuvwxyz0123456789ABCD", 36000);  // 40-byte unit
    ASSERT_TRUE(DetectRepeatingToolArguments(text, Standard()));
    const size_t inside = text.size() - 32768 + 100;
    const char original = text[inside];
    text[inside] = '#';  // breaks every period's comparison range
    EXPECT_FALSE(DetectRepeatingToolArguments(text, Standard()));
    EXPECT_FALSE(ReferenceDetect(text, Standard()));
    text[inside] = original;
    text[text.size() - 32769] = '#';  // just outside every window
    EXPECT_TRUE(DetectRepeatingToolArguments(text, Standard()));
}

TEST(RepetitionGuardTest, OddParametersNeverFail) {
    const std::string text = Repeat("abcdefghij", 2000);
    RepetitionGuardParams inverted{100, 50, 8, 256, 4, 10};
    EXPECT_FALSE(DetectRepeatingToolArguments(text, inverted));
    RepetitionGuardParams zeroPeriod{0, 0, 8, 256, 4, 10};
    EXPECT_FALSE(DetectRepeatingToolArguments(text, zeroPeriod));  // the empty unit never counts
    RepetitionGuardParams noRepeats{16, UINT64_MAX, 0, 256, 0, 100};
    EXPECT_EQ(DetectRepeatingToolArguments(text, noRepeats), ReferenceDetect(text, noRepeats));
    RepetitionGuardParams huge{16, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, 1};
    EXPECT_FALSE(DetectRepeatingToolArguments(text, huge));
    RepetitionGuardParams single{10, 10, 1, 256, 1, 1};
    EXPECT_TRUE(DetectRepeatingToolArguments(text, single));
    EXPECT_EQ(DetectRepeatingToolArguments(text, single), ReferenceDetect(text, single));
}

// Near-periodic texts over small alphabets with small parameters, so that
// many periods match partly: the detector must agree with the plain search.
TEST(RepetitionGuardTest, AgreesWithThePlainSearchOnRandomNearPeriodicTexts) {
    std::mt19937 rng(20240611);
    int positives = 0;
    for (int round = 0; round < 6000; ++round) {
        RepetitionGuardParams params;
        params.minPeriod = 1 + rng() % 12;
        params.maxPeriod = params.minPeriod + rng() % 60;
        params.shortPeriodRepeats = 1 + rng() % 5;
        params.longPeriodFrom = 1 + rng() % 40;
        params.longPeriodRepeats = 1 + rng() % 4;
        params.minWindow = rng() % 120;

        const int alphabet = 1 + rng() % 9;
        std::string unit;
        const size_t unitLength = 1 + rng() % 40;
        for (size_t i = 0; i < unitLength; ++i)
            unit += static_cast<char>((rng() % 3 == 0 ? 'a' : '0') + rng() % alphabet);
        std::string text = Repeat(unit, 20 + rng() % 400);
        const int flips = rng() % 3;
        for (int f = 0; f < flips && !text.empty(); ++f)
            text[rng() % text.size()] = static_cast<char>('A' + rng() % 26);

        const bool expected = ReferenceDetect(text, params);
        positives += expected ? 1 : 0;
        ASSERT_EQ(DetectRepeatingToolArguments(text, params), expected)
            << "round " << round << " text " << text;
    }
    EXPECT_GT(positives, 300);  // the sample exercises both answers
}

// A unit of length `length` that nearly repeats with period `inner`: the
// direct compares of every multiple of `inner` run far before failing, so
// the search must go on past its direct-compare budget.
std::string NearPeriodicUnit(size_t length, size_t inner, std::mt19937& rng) {
    std::string piece;
    for (size_t i = 0; i < inner; ++i) piece += static_cast<char>('a' + rng() % 26);
    std::string unit = Repeat(piece, length);
    unit[rng() % length] = '#';
    return unit;
}

TEST(RepetitionGuardTest, AgreesWithThePlainSearchOnLongNearPeriodicTexts) {
    std::mt19937 rng(77);
    for (int round = 0; round < 12; ++round) {
        const size_t length = 1000 + rng() % 3097;
        const size_t inner = 16 + rng() % 25;
        std::string text = Repeat(NearPeriodicUnit(length, inner, rng), 32768 + rng() % 8000);
        if (round % 3 == 1) text[text.size() - 1 - rng() % 32768] = '%';  // breaks the true period too
        const bool expected = ReferenceDetect(text, Standard());
        EXPECT_EQ(DetectRepeatingToolArguments(text, Standard()), expected)
            << "round " << round << " unit " << length << " inner " << inner;
        if (round % 3 != 1) {
            EXPECT_TRUE(expected) << "round " << round;
        }
    }
    // One byte, one early mismatch: every period matches almost the whole window.
    std::string single(40000, 'q');
    single[40000 - 32768 + 1] = 'r';
    EXPECT_FALSE(DetectRepeatingToolArguments(single, Standard()));
    EXPECT_EQ(ReferenceDetect(single, Standard()), false);
}

}  // namespace
