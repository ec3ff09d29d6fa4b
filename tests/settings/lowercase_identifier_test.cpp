/*
 * Runs a table of texts through IsLowercaseIdentifier: a leading digit or underscore passes, while
 * the empty text, capitals, punctuation, whitespace and non-ASCII letters fail, each text being
 * decoded from UTF-8 first so that characters are judged and not bytes.
 */
#include "settings/lowercase_identifier.h"

#include <gtest/gtest.h>

TEST(LowercaseIdentifier, OnlyLowerCaseLettersDigitsAndUnderscores) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"gmail", true},         {"api_key", true},  {"2fa", true},
        {"_private", true},      {"a", true},        {"", false},
        {"Gmail", false},        {"api-key", false}, {"v1.2", false},
        {"my key", false},       {"key\t", false},   {"caf\xC3\xA9", false},  // é is a letter, but not ASCII
        {"\xEF\xBD\x81", false},                                              // fullwidth 'a'
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLowercaseIdentifier(wxString::FromUTF8(c.text)), c.valid) << '"' << c.text << '"';
}
