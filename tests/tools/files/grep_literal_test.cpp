// The literal finder and the line-feed count against the plain string
// search and count, on texts whose lengths and hits straddle the 16-byte
// blocks, with patterns of repeated and of rare bytes.

#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tools/files/grep_literal.h"

namespace {

// Every occurrence, as string::find finds them one after another.
void ExpectSameHits(const std::string& text, const std::string& pattern) {
    const GrepLiteral literal(pattern);
    const char* begin = text.data();
    const char* end = begin + text.size();
    size_t from = 0;
    for (;;) {
        const size_t want = text.find(pattern, from);
        const char* got = literal.Find(begin + from, end);
        if (want == std::string::npos) {
            EXPECT_EQ(got, nullptr) << "pattern '" << pattern << "' from " << from << " in " << text.size();
            return;
        }
        ASSERT_NE(got, nullptr) << "pattern '" << pattern << "' missed at " << want;
        ASSERT_EQ(static_cast<size_t>(got - begin), want) << "pattern '" << pattern << "'";
        from = want + 1;
    }
}

}  // namespace

TEST(GrepLiteral, FindsWhatStringFindFinds) {
    const std::string patterns[] = {"x",      "ab",       "aaaa",         "rareword",          "zq",
                                    "needle", "a needle", "\xE2\x82\xAC", "0123456789abcdefgh"};
    for (const std::string& pattern : patterns) {
        for (size_t length : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{31},
                              size_t{33}, size_t{100}, size_t{1000}}) {
            std::string text(length, 'a');
            ExpectSameHits(text, pattern);
            // At the very start, at the very end, and across a block edge.
            if (length >= pattern.size()) {
                std::string edges = text;
                edges.replace(0, pattern.size(), pattern);
                edges.replace(length - pattern.size(), pattern.size(), pattern);
                if (length / 2 + pattern.size() <= length) edges.replace(length / 2, pattern.size(), pattern);
                ExpectSameHits(edges, pattern);
            }
        }
    }
    // Random texts over a small alphabet: many near misses.
    std::mt19937 random(7);
    const std::string alphabet = "abn \nedl";
    for (int round = 0; round < 200; ++round) {
        std::string text(static_cast<size_t>(random() % 300), ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        std::string pattern(1 + random() % 4, ' ');
        for (char& c : pattern) c = alphabet[random() % alphabet.size()];
        ExpectSameHits(text, pattern);
    }
    EXPECT_EQ(GrepLiteral("abc").Find(nullptr, nullptr), nullptr);
}

TEST(GrepLiteral, CountsLineFeedsAsCountDoes) {
    std::mt19937 random(11);
    for (size_t length :
         {size_t{0}, size_t{15}, size_t{16}, size_t{4079}, size_t{4080}, size_t{4096}, size_t{9000}}) {
        std::string text(length, 'x');
        for (char& c : text) c = random() % 3 == 0 ? '\n' : 'x';
        EXPECT_EQ(CountLineFeeds(text.data(), text.data() + text.size()),
                  static_cast<size_t>(std::count(text.begin(), text.end(), '\n')))
            << length;
    }
    // Every byte a line feed: no per-byte counter may wrap.
    const std::string feeds(70000, '\n');
    EXPECT_EQ(CountLineFeeds(feeds.data(), feeds.data() + feeds.size()), feeds.size());
}
