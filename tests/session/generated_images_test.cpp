/*
 * An image entry becomes a file in three steps, and the two tests cover them in that order.
 * ReadGeneratedImage classifies the entry and yields an extension and the decoded bytes,
 * GeneratedImageFileName joins a stamp, a number and the extension, and SaveGeneratedImage writes
 * the bytes under the first free number. The second test works in a temporary folder and compares
 * its listing before and after a failed write.
 */
#include <gtest/gtest.h>

#include "session/generated_images.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_home.h"

TEST(GeneratedImages, EntriesAndExtensions) {
    struct Case {
        const char* entry;
        GeneratedImageEntry kind;
        const char* extension;
    };
    // Without ";base64" or without a comma a data URL is skipped; with both, an empty or invalid
    // payload is undecodable. An odd or missing subtype falls back to png, while avif keeps the
    // spelling it came with.
    const Case cases[] = {
        {"https://example.test/a.png", GeneratedImageEntry::Remote, ""},
        {"data:image/png;base64", GeneratedImageEntry::Skipped, ""},
        {"data:image/png,aGk=", GeneratedImageEntry::Skipped, ""},
        {"data:image/png;base64,", GeneratedImageEntry::Undecodable, "png"},
        {"data:image/png;base64,!!!", GeneratedImageEntry::Undecodable, "png"},
        {"data:image/jpeg;base64,aGk=", GeneratedImageEntry::Decoded, "jpg"},
        {"data:image/svg+xml;base64,aGk=", GeneratedImageEntry::Decoded, "png"},
        {"data:image/avif;base64,aGk=", GeneratedImageEntry::Decoded, "avif"},
        {"data:image/AVIF;base64,aGk=", GeneratedImageEntry::Decoded, "AVIF"},
        {"data:image/;base64,aGk=", GeneratedImageEntry::Decoded, "png"},
        {"data:application/x;base64,aGk=", GeneratedImageEntry::Decoded, "png"},
    };
    for (const Case& c : cases) {
        std::string extension, bytes;
        EXPECT_EQ(ReadGeneratedImage(c.entry, extension, bytes), c.kind) << c.entry;
        if (c.kind == GeneratedImageEntry::Decoded) {
            EXPECT_EQ(extension, c.extension) << c.entry;
            // The payload aGk= is base64 for "hi".
            EXPECT_EQ(bytes, "hi");
        }
    }
    EXPECT_EQ(GeneratedImageFileName("20250131_142501", 1, "png"), "generated_20250131_142501_1.png");
}

// A new image never replaces a file of the folder, and one that cannot be
// written whole leaves nothing behind: the folder holds what it held.
TEST(GeneratedImages, SavingTakesAFreeNameAndFailsWithoutATrace) {
    cvtest::TempDir dir;
    const std::string taken = GeneratedImageFileName("20250131_142501", 1, "png");
    cvtest::WriteFile(dir.Sub(taken), "earlier image");

    std::string name;
    ASSERT_EQ(SaveGeneratedImage(dir.Path(), "20250131_142501", 1, "png", "new image", name),
              GeneratedImageSave::Saved);
    EXPECT_EQ(name, GeneratedImageFileName("20250131_142501", 2, "png"));
    EXPECT_EQ(cvtest::ReadFile(dir.Sub(name)), "new image");
    EXPECT_EQ(cvtest::ReadFile(dir.Sub(taken)), "earlier image");

    const std::vector<std::string> before = cvtest::ListDir(dir.Path());
    const std::string big(64 * 1024, 'x');
    GeneratedImageSave saved;
    {
        // 64 KiB against a limit of 4096 bytes makes the write fail; the inner scope ends the
        // limit before the checks.
        cvtest::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.Set());
        saved = SaveGeneratedImage(dir.Path(), "20250131_142501", 1, "png", big, name);
    }
    EXPECT_EQ(saved, GeneratedImageSave::Failed);
    // Numbers 1 and 2 are taken, so 3 was tried, and the name is reported even though the save
    // failed.
    EXPECT_EQ(name, GeneratedImageFileName("20250131_142501", 3, "png"));
    EXPECT_EQ(cvtest::ListDir(dir.Path()), before);
    EXPECT_EQ(cvtest::ReadFile(dir.Sub(taken)), "earlier image");

    EXPECT_EQ(SaveGeneratedImage(dir.Sub("missing"), "20250131_142501", 1, "png", "x", name),
              GeneratedImageSave::Failed);
}
