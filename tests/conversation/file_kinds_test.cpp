/*
 * Pins how a file's name decides its kind and MIME type, and how a file's bytes become base64. The
 * name tests need no file on disk; the last test writes its own into a temporary folder.
 */
#include <gtest/gtest.h>

#include "conversation/file_kinds.h"
#include "tests/support/temp_home.h"

TEST(FileKinds, TestsByExtensionAndName) {
    EXPECT_TRUE(IsImageFileName("/x/Photo.JPG"));
    EXPECT_TRUE(IsImageFileName("a.webp"));
    EXPECT_FALSE(IsImageFileName("a.svg"));
    EXPECT_TRUE(IsXlsxFileName("report.XLSX"));
    EXPECT_FALSE(IsCsvFileName("data.tsv"));
    EXPECT_TRUE(IsZipFileName("a.b.zip"));
    for (const char* yes : {"Dockerfile", ".ENV", ".gitignore", "build.dockerfile", "x/notes.MD", "run.ps1"})
        EXPECT_TRUE(IsTextLikeFileName(yes)) << yes;
    // Only the part after the last dot of the last path component counts: archive.tar.gz is a gz,
    // "file." has no extension, and the dot in my.dir belongs to the folder.
    for (const char* no : {"notes.markdown", "archive.tar.gz", ".bashrc", "file.", "my.dir/readme"})
        EXPECT_FALSE(IsTextLikeFileName(no)) << no;
}

TEST(FileKinds, MimeTypes) {
    // Case is ignored, both kinds of slash end the folder part, and a name without a known
    // extension falls back to application/octet-stream.
    const struct {
        const char* name;
        const char* mime;
    } kRows[] = {{"Dockerfile", "text/plain"},
                 {"app.toml", "text/plain"},
                 {"run.ps1", "text/plain"},
                 {"x.h", "text/x-c++src"},
                 {"x.c", "text/x-csrc"},
                 {"A.JPEG", "image/jpeg"},
                 {"name.", "application/octet-stream"},
                 {".bashrc", "application/octet-stream"},
                 {"archive.tar.gz", "application/octet-stream"},
                 {"C:\\old.dir\\README", "application/octet-stream"},
                 {"/old.dir/README", "application/octet-stream"},
                 {"a.docm", "application/vnd.ms-word.document.macroEnabled.12"},
                 {"a.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
                 {"t.TSX", "text/typescript"},
                 {".env", "text/plain"},
                 {"q.sql", "application/sql"}};
    for (const auto& row : kRows) EXPECT_EQ(MimeTypeForFileName(row.name), row.mime) << row.name;
}

TEST(FileKinds, ReadFileAsBase64) {
    cvtest::TempDir dir;
    // A missing file, an empty file and a folder all give the empty string, so a caller cannot
    // tell them apart by the result.
    EXPECT_EQ(ReadFileAsBase64(dir.Sub("missing.png")), "");
    cvtest::WriteFile(dir.Sub("empty.png"), "");
    EXPECT_EQ(ReadFileAsBase64(dir.Sub("empty.png")), "");
    EXPECT_EQ(ReadFileAsBase64(dir.Path()), "");  // a folder is not readable as a file
    // The length is given because the first byte is zero and would end a plain C string. The
    // literal is split because "abcd" would be read as more digits of the hex escape. In the
    // result 00 ff 10 gives AP8Q, "abc" gives YWJj and the lone "d" gives ZA==.
    cvtest::WriteFile(dir.Sub("f.bin"), std::string("\x00\xff\x10"
                                                    "abcd",
                                                    7));
    EXPECT_EQ(ReadFileAsBase64(dir.Sub("f.bin")), "AP8QYWJjZA==");
}
