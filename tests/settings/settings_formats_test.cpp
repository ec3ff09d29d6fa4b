// The settings dialog's number texts.

#include <gtest/gtest.h>

#include <unistd.h>

#include "settings/settings_formats.h"
#include "tests/support/comma_locale.h"
#include "tests/support/temp_home.h"

// Gives fixed numbers and files of known length to the formatting functions and compares the whole
// texts. A token count is shortened only when it divides evenly: 262144 / 1024 = 256 gives "256k
// tokens", while 1536 keeps its digits and 0 stays "0 tokens".
TEST(SettingsFormats, ContextTokens) {
    const std::pair<int, const char*> cases[] = {
        {8192, "8k tokens"}, {262144, "256k tokens"}, {1024, "1k tokens"},   {6000, "6000 tokens"},
        {512, "512 tokens"}, {0, "0 tokens"},         {1536, "1536 tokens"},
    };
    for (const auto& [tokens, text] : cases) EXPECT_EQ(FormatContextTokens(tokens), text) << tokens;
}

TEST(SettingsFormats, ModelFileSizesInTheCLocale) {
    cvtest::TempDir dir;
    cvtest::CommaDecimalLocale comma;  // a decimal comma must not leak into the sizes
    ASSERT_TRUE(comma.Ok()) << comma.Describe();
    const std::pair<long long, const char*> cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1536, "1.5 KB"},
        {1536LL * 1024 * 1024, "1.5 GB"},
        {3LL * 1024 * 1024 * 1024 * 1024, "3.0 TB"},
    };
    for (const auto& [bytes, text] : cases) {
        const std::string path = dir.Sub("model.gguf");
        cvtest::WriteFile(path, "");
        // Stretches the empty file to the wanted length without writing data, so even the case of
        // 3 TB needs no such disk space where the filesystem supports holes.
        ASSERT_EQ(::truncate(path.c_str(), bytes), 0) << bytes;
        EXPECT_EQ(FormatModelFileSize(path), text) << bytes;
        EXPECT_EQ(ModelEntryText(path), std::string("model  (") + text + ")");
    }
    // A file that cannot be measured gives an empty size, and its entry then drops the brackets
    // too.
    EXPECT_EQ(FormatModelFileSize(dir.Sub("missing.gguf")), "");
    EXPECT_EQ(ModelEntryText(dir.Sub("missing.gguf")), "missing");
}

// Entries listed from their folder name a file as the lookup through the
// configuration does; files elsewhere take that lookup.
TEST(SettingsFormats, EntriesListedFromTheirFolderMatchTheLookup) {
    cvtest::TempHome home;
    cvtest::TempDir dir;
    cvtest::MakeDirs(dir.Sub("sub"));
    // The names cover several dots, an extension in capitals, a file one folder deeper and one
    // that does not exist.
    for (const char* name :
         {"model.gguf", "a.b.Q4_K_M.gguf", "UPPER.GGUF", "sub/inner.gguf", "missing.gguf"}) {
        const std::string path = dir.Sub(name);
        if (std::string(name) != "missing.gguf") {
            cvtest::WriteFile(path, "");
            ASSERT_EQ(::truncate(path.c_str(), 1536), 0) << name;
        }
        EXPECT_EQ(ModelEntryText(path, dir.Path()), ModelEntryText(path)) << name;
    }
    // Pins one result to a literal, since the comparison above would also pass if both ways gave
    // the same wrong text.
    EXPECT_EQ(ModelEntryText(dir.Sub("a.b.Q4_K_M.gguf"), dir.Path()), "a.b.Q4_K_M  (1.5 KB)");
}
