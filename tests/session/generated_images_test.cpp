#include <gtest/gtest.h>

#include "session/generated_images.h"

TEST(GeneratedImages, EntriesAndExtensions) {
    struct Case {
        const char* entry;
        GeneratedImageEntry kind;
        const char* extension;
    };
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
            EXPECT_EQ(bytes, "hi");
        }
    }
    EXPECT_EQ(GeneratedImageFileName("20250131_142501", 1, "png"), "generated_20250131_142501_1.png");
}
