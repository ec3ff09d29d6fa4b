// Chip helpers as tables: sizes, badges, blending, tooltips and the
// cover-cropped, rounded thumbnail.
#include "widgets/chip_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/path_helpers.h"

// Pins the chip helper functions down with tables of inputs and exact expected results, without
// opening a window. The tests share no state, so they can run in any order. Later tables build on
// earlier helpers: tooltip and detail text embed the formatted size, and the thumbnail test takes
// its expected alpha from the same corner coverage function that has its own table. A change in
// rounding in one helper can therefore fail several tests.
TEST(ChipHelpers, FormatFileSizeTable) {
    // Each unit keeps its values up to the next power of 1024, even when rounding prints 1024:
    // 1048575 bytes is still "1024 KB". KB has no decimals, so 1536 / 1024 = 1.5 shows as 2. GB is
    // the largest unit, hence 5120.0 GB. Zero gives empty text, which callers use to leave the
    // size out.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, ""},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1258291, "1.2 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {5ull * 1024 * 1024 * 1024 * 1024, "5120.0 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatFileSize(bytes), text) << bytes;
}

TEST(ChipHelpers, BadgeLabelTable) {
    // The badge is the upper-cased text after the last dot, cut to four bytes. A leading dot
    // counts, so ".bashrc" gives BASH, while a missing or empty extension gives FILE. In the last
    // rows "ab" plus a three-byte character would need five bytes, so only AB remains.
    const std::pair<const char*, const char*> cases[] = {
        {"archive.tar.gz", "GZ"},
        {"README", "FILE"},
        {"ends.with.", "FILE"},
        {"", "FILE"},
        {".bashrc", "BASH"},
        {"photo.jpeg", "JPEG"},
        {"page.markdown", "MARK"},
        {"report.PDF", "PDF"},
        {"data.x1", "X1"},
        // Four bytes would split the second character: only whole characters stay.
        {"notes.\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"},
        {"notes.a\xE2\x82\xAC"
         "b",
         "A\xE2\x82\xAC"},
        {"notes.ab\xE2\x82\xAC", "AB"},
        {"notes.\xF0\x9F\x93\x8E"
         "x",
         "\xF0\x9F\x93\x8E"},
    };
    for (const auto& [name, badge] : cases) {
        const std::string label = ChipBadgeLabel(name);
        EXPECT_EQ(label, badge) << name;
        // A label that comes back from the repair unchanged was already valid UTF-8, so the cut
        // did not split a character.
        EXPECT_EQ(RepairUtf8(label), label) << name;
    }
}

TEST(ChipHelpers, BlendColourClampsAndTruncates) {
    const wxColour a(10, 20, 30), b(110, 220, 31);
    EXPECT_EQ(BlendColour(a, b, 0.0), a);
    EXPECT_EQ(BlendColour(a, b, 1.0), b);
    // Factors outside 0 to 1 are clamped, so the result never goes past either colour.
    EXPECT_EQ(BlendColour(a, b, -3.0), a);
    EXPECT_EQ(BlendColour(a, b, 7.0), b);
    EXPECT_EQ(BlendColour(a, b, 0.5), wxColour(60, 120, 30));  // 30.5 truncates to 30
    EXPECT_EQ(BlendColour(wxColour(200, 200, 200), wxColour(0, 0, 0), 0.25), wxColour(150, 150, 150));
    EXPECT_EQ(BlendColour(wxColour(0, 0, 0), wxColour(255, 255, 255), 0.08), wxColour(20, 20, 20));  // 20.4
    // The result is opaque even when both inputs are translucent.
    EXPECT_EQ(BlendColour(wxColour(1, 2, 3, 10), wxColour(4, 5, 6, 20), 0.3).Alpha(), 255);
}

TEST(ChipHelpers, LightThemeByLuma) {
    EXPECT_TRUE(IsLightBackground(wxColour(255, 255, 255)));
    // The greys on both sides pin the threshold near the middle of the range; 128 itself is left
    // open. Blue and green show that channels are weighted: 0.114 * 255 is about 29, 0.587 * 255
    // about 150.
    EXPECT_TRUE(IsLightBackground(wxColour(129, 129, 129)));
    EXPECT_FALSE(IsLightBackground(wxColour(127, 127, 127)));
    EXPECT_FALSE(IsLightBackground(wxColour(30, 30, 30)));
    EXPECT_FALSE(IsLightBackground(wxColour(0, 0, 255)));  // luma 29
    EXPECT_TRUE(IsLightBackground(wxColour(0, 255, 0)));   // luma 150
}

TEST(ChipHelpers, TooltipAndDetailLine) {
    const wxString dot = wxString::FromUTF8("  \xC2\xB7  ");
    // The size and the separator appear together: without a size or a kind the separator goes too,
    // and without both the whole second line disappears.
    EXPECT_EQ(
        ChipTooltip("report.pdf", "PDF document", 1258291, false),
        "report.pdf\nPDF document" + dot + "1.2 MB\nClick " + wxString::FromUTF8("\xC3\x97") + " to remove");
    EXPECT_EQ(
        ChipTooltip("cat.png", "Image", 2048, true),
        "cat.png\nImage" + dot + "2 KB\nClick to view" + dot + wxString::FromUTF8("\xC3\x97") + " to remove");
    EXPECT_EQ(ChipTooltip("blob", "", 10, false),
              "blob\n10 B\nClick " + wxString::FromUTF8("\xC3\x97") + " to remove");
    EXPECT_EQ(ChipTooltip("empty.txt", "Text file", 0, false),
              "empty.txt\nText file\nClick " + wxString::FromUTF8("\xC3\x97") + " to remove");
    EXPECT_EQ(ChipTooltip(std::string("caf\xC3\xA9.txt"), "", 0, false),
              wxString::FromUTF8("caf\xC3\xA9.txt\nClick \xC3\x97 to remove"));

    EXPECT_EQ(ChipDetailLine("PDF document", 1258291), "PDF document" + dot + "1.2 MB");
    EXPECT_EQ(ChipDetailLine("PDF document", 0), "PDF document");
    EXPECT_EQ(ChipDetailLine("", 1024), "1 KB");
    EXPECT_EQ(ChipDetailLine("", 0), "");
}

TEST(ChipHelpers, CoverCropTable) {
    struct Case {
        int iw, ih, w, h;
        CoverCrop expected;
    };
    // The scale is the larger of w / iw and h / ih, so the picture covers the target and the
    // excess is cut equally on both sides. For 620 x 62 the scale is 1 and x = (620 - 62) / 2 =
    // 279. Odd excess rounds down: (139 - 62) / 2 gives 38. An empty source gives all zeros
    // instead of a division by zero.
    const Case cases[] = {
        {62, 62, 62, 62, {62, 62, 0, 0}},
        {124, 124, 62, 62, {62, 62, 0, 0}},
        {620, 62, 62, 62, {620, 62, 279, 0}},     // very wide: the centre square
        {10, 1000, 62, 62, {62, 6200, 0, 3069}},  // very tall, and scaled up
        {100, 50, 62, 62, {124, 62, 31, 0}},
        {101, 50, 62, 62, {126, 62, 32, 0}},     // ceil(101 * 1.24) = 126
        {300, 200, 208, 62, {208, 139, 0, 38}},  // ceil(200 * 208 / 300) = 139
        {0, 10, 62, 62, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const CoverCrop crop = ComputeCoverCrop(c.iw, c.ih, c.w, c.h);
        SCOPED_TRACE(testing::Message() << c.iw << "x" << c.ih << " into " << c.w << "x" << c.h);
        EXPECT_EQ(crop.scaledWidth, c.expected.scaledWidth);
        EXPECT_EQ(crop.scaledHeight, c.expected.scaledHeight);
        EXPECT_EQ(crop.x, c.expected.x);
        EXPECT_EQ(crop.y, c.expected.y);
    }
}

TEST(ChipHelpers, RoundedCornerCoverageTable) {
    // 62 x 62 with radius 10.
    const struct {
        int x, y;
        double coverage;
    } cases[] = {
        {0, 0, 0.0},   // far outside the arc
        {31, 0, 1.0},  // top edge, outside every corner square
        {0, 31, 1.0},
        {9, 9, 1.0},    // inside near the corner centre
        {10, 10, 1.0},  // outside the corner squares
        {61, 61, 0.0},
        {2, 2, 0.0},                                                    // just outside the arc
        {3, 2, std::clamp(10 - std::hypot(6.5, 7.5) + 0.5, 0.0, 1.0)},  // on the arc: partial
        {52, 0, std::clamp(10 - std::hypot(0.5, 9.5) + 0.5, 0.0, 1.0)},
        {0, 55, std::clamp(10 - std::hypot(9.5, 3.5) + 0.5, 0.0, 1.0)},
    };
    // Coverage is radius - distance + 0.5, clamped to 0..1, with the distance taken from the
    // pixel's centre to the corner's centre. Pixel (3, 2) lies 6.5 and 7.5 away, about 9.92 in
    // all, which gives about 0.58.
    for (const auto& c : cases) {
        EXPECT_NEAR(RoundedCornerCoverage(c.x, c.y, 62, 62, 10), c.coverage, 1e-9) << c.x << "," << c.y;
    }
    EXPECT_GT(RoundedCornerCoverage(3, 2, 62, 62, 10), 0.0);
    EXPECT_LT(RoundedCornerCoverage(3, 2, 62, 62, 10), 1.0);
    // The radius is capped at half the shorter side; 0 rounds nothing.
    EXPECT_EQ(RoundedCornerCoverage(0, 0, 62, 62, 0), 1.0);
    EXPECT_EQ(RoundedCornerCoverage(0, 0, 10, 10, 100), RoundedCornerCoverage(0, 0, 10, 10, 5));
}

TEST(ChipHelpers, ThumbnailCoversTheChipAndRoundsItsCorners) {
    // A wide image: red left third, green middle, blue right third. The
    // square thumbnail must show only the green centre, never bands.
    wxImage wide(300, 100);
    for (int x = 0; x < 300; ++x) {
        for (int y = 0; y < 100; ++y) {
            const int band = x / 100;
            wide.SetRGB(x, y, band == 0 ? 255 : 0, band == 1 ? 255 : 0, band == 2 ? 255 : 0);
        }
    }
    // The scale is 0.62, so the image becomes 186 x 62 and the crop starts at x = 62, exactly
    // where the green band begins.
    const wxImage thumb = MakeRoundedThumbnailImage(wide, 62, 62, 10);
    ASSERT_TRUE(thumb.IsOk());
    EXPECT_EQ(thumb.GetWidth(), 62);
    EXPECT_EQ(thumb.GetHeight(), 62);
    ASSERT_TRUE(thumb.HasAlpha());
    // The outer three columns are skipped because resampling may mix in red or blue where the
    // bands meet.
    for (int x = 3; x < 59; ++x) {
        EXPECT_GT(thumb.GetGreen(x, 31), 200) << x;
        EXPECT_LT(thumb.GetRed(x, 31), 40) << x;
        EXPECT_LT(thumb.GetBlue(x, 31), 40) << x;
    }
    for (int y = 0; y < 62; ++y) {
        for (int x = 0; x < 62; ++x) {
            // The source has no alpha, so coverage alone decides it, truncated to a whole number.
            const int expected = static_cast<int>(RoundedCornerCoverage(x, y, 62, 62, 10) * 255);
            ASSERT_EQ(thumb.GetAlpha(x, y), expected) << x << "," << y;
        }
    }

    // A tall image with its own alpha: corner alpha scales it.
    wxImage tall(20, 400);
    tall.InitAlpha();
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 20; ++x) tall.SetAlpha(x, y, 128);
    }
    const wxImage half = MakeRoundedThumbnailImage(tall, 62, 62, 10);
    ASSERT_TRUE(half.IsOk());
    EXPECT_NEAR(half.GetAlpha(31, 31), 128, 1);  // resampling may round
    EXPECT_EQ(half.GetAlpha(0, 0), 0);
    // About 0.58 * 128 = 74; the tolerance allows for both resampling and truncation.
    EXPECT_NEAR(half.GetAlpha(3, 2), RoundedCornerCoverage(3, 2, 62, 62, 10) * 128, 1.5);

    // A missing source or an empty target yields an invalid image, which callers can test with
    // IsOk().
    EXPECT_FALSE(MakeRoundedThumbnailImage(wxImage(), 62, 62, 10).IsOk());
    EXPECT_FALSE(MakeRoundedThumbnailImage(wide, 0, 62, 10).IsOk());
    EXPECT_FALSE(MakeRoundedThumbnailImage(wide, 62, 0, 10).IsOk());
}
