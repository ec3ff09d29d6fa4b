/*
 * Pins the constant tables used at startup: colours, marker texts, interpreter commands,
 * model-name tokens and the catalogue of downloadable models. It also checks that the hub settings
 * have usable defaults and that values written to the config take their place. Table sizes are
 * exact, so adding or removing a row means updating the count here.
 */
#include "app/startup_tables.h"

#include <gtest/gtest.h>

#include <wx/fileconf.h>

#include "app/app_config.h"
#include "tests/support/temp_home.h"

TEST(StartupTables, ColoursAndTexts) {
    EXPECT_EQ(kHudStatusKind2Colour, wxColour(224, 175, 104));
    EXPECT_EQ(kHudStatusKind3Colour, wxColour(224, 108, 117));
    ASSERT_EQ(kFireworksPalette.size(), 6u);
    EXPECT_EQ(kFireworksPalette[0], wxColour(0, 210, 220));
    EXPECT_EQ(kFireworksPalette[5], wxColour(60, 150, 255));
    for (const wxColour& c : kFireworksPalette) EXPECT_EQ(c.Alpha(), 255);
    EXPECT_STREQ(kCheckPrefix, "\xE2\x9C\x93 ");
    EXPECT_STREQ(kCrossPrefix, "\xE2\x9C\x97 ");
    EXPECT_STREQ(kToolCallPipeColonOpen, "<|tool_call>call:");
    EXPECT_STREQ(kParameterOpen, "<parameter=");
    EXPECT_STREQ(kTlsStatusNotInitialized, "TLS: not initialized");
}

TEST(StartupTables, InterpreterCandidatesAreLinuxCommands) {
    const auto& rows = PythonInterpreterCandidates();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].displayName, "py -3");
    EXPECT_EQ(rows[1].displayName, "python");
    EXPECT_EQ(rows[2].displayName, "python3");
    for (const InterpreterCandidate& row : rows) {
        // The closing space keeps whatever is appended to the prefix apart from the last option.
        EXPECT_EQ(row.prefix.back(), L' ');
        EXPECT_EQ(row.prefix.find(L".exe"), std::wstring::npos);
        EXPECT_NE(row.prefix.find(L" -X utf8 -B -u "), std::wstring::npos);
    }
}

TEST(StartupTables, NoiseTokens) {
    const auto& tokens = ModelNameNoiseTokens();
    EXPECT_EQ(tokens.size(), 31u);
    for (const char* single : {"k", "m", "s", "l"}) EXPECT_EQ(tokens.count(single), 1u) << single;
    // Without a comma between them, the neighbouring literals "k" and "m" would fuse into "km" and
    // both single tokens would be lost.
    EXPECT_EQ(tokens.count("km"), 0u);
    EXPECT_EQ(tokens.count("base"), 1u);
}

TEST(StartupTables, CatalogueAndFirstRunOrder) {
    cvtest::TempHome home;
    const auto& catalogue = DownloadableModelCatalogue();
    ASSERT_EQ(catalogue.size(), 9u);
    int startHere = 0;
    for (const DownloadableModel& row : catalogue) {
        startHere += row.startHere ? 1 : 0;
        EXPECT_EQ(row.repoOwner, catalogue[0].repoOwner);
        // A row has both a projector file name and its size, or neither.
        EXPECT_EQ(row.projectorFileName.empty(), row.projectorSizeBytes == 0) << row.displayName;
    }
    // Exactly one row is marked as the place to start.
    EXPECT_EQ(startHere, 1);
    EXPECT_EQ(catalogue[5].m_fileName, "openai_gpt-oss-20b-MXFP4.gguf");
    // The size does not fit in 32 bits, so this also catches a narrower field.
    EXPECT_EQ(catalogue[6].sizeBytes, 17000000000ULL);
    EXPECT_EQ(catalogue[3].description,
              "Multimodal \xE2\x80\x94 vision and audio. Best balance of speed and quality for most users.");

    const std::vector<DownloadableModel> order = FirstRunCatalogueOrder();
    ASSERT_EQ(order.size(), 9u);
    EXPECT_EQ(order[0].displayName, "Llama 3.2 3B");
    EXPECT_EQ(order[1].displayName, "Gemma 3 1B");
    EXPECT_EQ(order[2].displayName, "Gemma 4 E2B");
    EXPECT_EQ(order[8].displayName, "Gemma 4 31B");
}

TEST(StartupTables, HubSettingsHaveDefaultsAndCanBeChanged) {
    cvtest::TempHome home;
    EXPECT_FALSE(ModelHubUploader().empty());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(ModelHubBaseUrl().rfind("https://", 0), 0u);
    {
        auto config = OpenConfig();
        config->Write("ModelHubUploader", "someone");
        config->Write("ModelHubBaseUrl", "https://hub.example.test/");
        // The values are flushed and the block is left before the getters read them again.
        config->Flush();
    }
    EXPECT_EQ(ModelHubUploader(), "someone");
    // The slash at the end of the stored address is dropped.
    EXPECT_EQ(ModelHubBaseUrl(), "https://hub.example.test");
}
