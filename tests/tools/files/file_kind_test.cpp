// A file's kind comes from its name alone; the executable table wins over
// the text table.

#include <gtest/gtest.h>

#include "tools/files/file_kind.h"

namespace {

// Runs names through ClassifyFileKind and its string helpers without creating any file. Matching
// ignores ASCII case and looks at the last path component, with both slash and backslash as
// separators. Special names must match as a whole: "Makefile" is text, but "makefile.bak" is
// judged by its extension and ends up as Other.
TEST(FileKind, ClassifiesByExtensionThenByName) {
    const struct {
        const char* path;
        FileKind kind;
    } cases[] = {
        {"/tools/Setup.EXE", FileKind::Executable},
        {"report.DOCM", FileKind::Executable},
        {"script.js", FileKind::Executable},
        {"build.ps1", FileKind::Executable},
        {"a\\b\\run.bat", FileKind::Executable},
        {"notes.TXT", FileKind::Text},
        {"main.cpp", FileKind::Text},
        {"Dockerfile", FileKind::Text},
        {"Makefile", FileKind::Text},
        {".gitignore", FileKind::Text},
        {"/repo/.clang-format", FileKind::Text},
        {".env", FileKind::Text},
        {"report.pdf", FileKind::Other},
        {"archive.tar.gz", FileKind::Other},
        {"README", FileKind::Other},
        {"folder\\", FileKind::Other},
        {"makefile.bak", FileKind::Other},
        {"name.", FileKind::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyFileKind(c.path), c.kind) << c.path;
}

// Only the part after the last dot counts, so "TAR.GZ" gives "gz". A leading dot starts a name,
// not an extension, and dots in folder names are ignored.
TEST(FileKind, NameAndExtensionHelpers) {
    EXPECT_EQ(LowerExtensionOf("/a.b/archive.TAR.GZ"), "gz");
    EXPECT_EQ(LowerExtensionOf(".env"), "");
    EXPECT_EQ(LowerExtensionOf("dir.d/noext"), "");
    EXPECT_EQ(LowerFileNameOf("C:\\Repo\\ReadMe.MD"), "readme.md");
    // Only ASCII letters are lower-cased; "Ä" (C3 84) stays as it is.
    EXPECT_EQ(AsciiLowerCopy("\xC3\x84"
                             "Bc"),
              "\xC3\x84"
              "bc");
}

}  // namespace
