// File labels as tables: names, extensions, kinds, sizes, labels, titles and
// description lines.
#include <gtest/gtest.h>

#include "widgets/file_labels.h"

namespace {

// The defaults stand for unknown values, so each table row spells out just the fields it is about.
PresentedFile File(const std::string& name, const std::string& language = "", const std::string& disk = "",
                   uint64_t size = 0, int32_t lines = 0) {
    PresentedFile f;
    f.displayName = name;
    f.language = language;
    f.diskPath = disk;
    f.sizeBytes = size;
    f.lineCount = lines;
    return f;
}

// Two spaces, a bullet and two spaces: five columns but seven bytes.
const char kDot[] = "  \xE2\x80\xA2  ";

}  // namespace

// A display name wins over the path, whose last part is the fallback, and "file" stands in when
// both give nothing, as with a path ending in a slash. The extension is lower-cased while the name
// keeps its case. A leading dot, a final dot or a dot in a folder name gives no extension.
TEST(FileLabels, NameAndExtension) {
    struct Case {
        PresentedFile file;
        const char* name;
        const char* ext;
    };
    const Case cases[] = {
        {File("", "", "/home/u/work/report.DOCX"), "report.DOCX", "docx"},
        {File("notes.md", "", "/elsewhere/other.txt"), "notes.md", "md"},
        {File(""), "file", ""},
        {File("", "", "/home/u/folder/"), "file", ""},
        {File(".bashrc"), ".bashrc", ""},
        {File("archive.tar.GZ"), "archive.tar.GZ", "gz"},
        {File("dir.v2/README"), "dir.v2/README", ""},
        {File("trailing."), "trailing.", ""},
    };
    // The name is compared first because it labels a failure of the extension check.
    for (const auto& c : cases) {
        EXPECT_EQ(PresentedFileDisplayName(c.file), c.name);
        EXPECT_EQ(PresentedFileExtension(c.file), c.ext) << c.name;
    }
}

// The two answers are independent: "a.markdown" is markdown but not code or text, while the
// language "markdown" makes even "x.bin" both. Languages and extensions are also matched
// separately, so ".rs" counts as code although the language "rust" does not.
TEST(FileLabels, KindChecks) {
    struct Case {
        PresentedFile file;
        bool code;
        bool markdown;
    };
    const Case cases[] = {
        {File("a.cpp"), true, false},
        {File("a.TOML"), true, false},
        {File("a.psm1"), true, false},
        {File("a.txt"), false, false},
        {File("a.csv"), false, false},
        {File("a.pdf"), false, false},
        {File("a", "Python"), true, false},
        {File("a", "C++"), true, false},
        {File("a", "rust"), false, false},
        {File("a.md"), true, true},
        {File("a.markdown"), false, true},
        {File("a", "MD"), true, true},
        {File("x.bin", "markdown"), true, true},
        {File("a.rs"), true, false},
        {File("a.docx"), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsCodeOrTextFile(c.file), c.code) << c.file.displayName << "/" << c.file.language;
        EXPECT_EQ(IsMarkdownFile(c.file), c.markdown) << c.file.displayName << "/" << c.file.language;
    }
}

// The unit is chosen before rounding, so 1048575 bytes show as "1024 KB" and not "1.0 MB".
// Kilobytes have one decimal below 10240 bytes and none from there on: 10239 gives "10.0 KB",
// 10240 gives "10 KB". Megabytes keep their decimal and are the largest unit, hence "5120.0 MB".
TEST(FileLabels, SizeTable) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"},           {512, "512 B"},      {1023, "1023 B"},    {1024, "1.0 KB"},
        {1536, "1.5 KB"},     {10239, "10.0 KB"},  {10240, "10 KB"},    {20480, "20 KB"},
        {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {2500000, "2.4 MB"}, {5368709120ull, "5120.0 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatPresentedFileSize(bytes), text) << bytes;
}

// Label and title are looked up separately and may disagree. "a.markdown" falls back to the label
// "markdown file" but still gets the title "Markdown Document". An unlisted type is labelled with
// its language or extension plus "file", keeping the language's case as in "Rust file", and "File"
// remains when there is neither.
TEST(FileLabels, TypeLabelAndTitleTable) {
    struct Case {
        PresentedFile file;
        const char* label;
        const char* title;
    };
    const Case cases[] = {
        {File("a.cxx"), "C++ source", "Code File"},
        {File("a", "c++"), "C++ source", "Code File"},
        {File("a.hh"), "C/C++ header", "Code File"},
        {File("a.py"), "Python script", "Python Script"},
        {File("a", "Python"), "Python script", "Python Script"},
        {File("a.ps1"), "PowerShell script", "Code File"},
        {File("a.js"), "JavaScript file", "Code File"},
        {File("a.tsx"), "TypeScript file", "Code File"},
        {File("a.json"), "JSON file", "Code File"},
        {File("a.md"), "Markdown document", "Markdown Document"},
        {File("a.markdown"), "markdown file", "Markdown Document"},
        {File("a.markdown", "markdown"), "Markdown document", "Markdown Document"},
        {File("a.txt"), "Text document", "Text Document"},
        {File("a", "text"), "text file", "Text Document"},
        {File("a.pdf"), "PDF document", "PDF"},
        {File("", "", "/home/u/work/report.DOCX"), "Word document", "Word Document"},
        {File("a.xlsx"), "Excel workbook", "Spreadsheet"},
        {File("a.csv"), "CSV spreadsheet", "Spreadsheet"},
        {File("a.JPEG"), "Image file", "Image"},
        {File("a.webp"), "Image file", "Image"},
        {File(""), "File", "File"},
        {File("", "Rust"), "Rust file", "File"},
        {File("main.go"), "go file", "Code File"},
        {File("data.bin"), "bin file", "File"},
        {File("Makefile"), "File", "File"},
    };
    // Both functions run on the same row, so a change to one mapping shows at once whether the
    // other still fits it.
    for (const auto& c : cases) {
        EXPECT_EQ(FileTypeLabel(c.file), c.label) << c.file.displayName << "/" << c.file.language;
        EXPECT_EQ(FileKindTitle(c.file), c.title) << c.file.displayName << "/" << c.file.language;
    }
}

// Code shows its line count and other files their size, each falling back to the other when its
// own value is missing. The CSV rows show this: 1536 bytes with 40 lines gives "1.5 KB", 0 bytes
// gives "40 lines". A line count of zero or less means unknown, and with neither value the
// separator is left out too.
TEST(FileLabels, MetaLineTable) {
    // The explicit std::string is needed because two character arrays can't be joined with +.
    const std::pair<PresentedFile, std::string> cases[] = {
        {File("a.py", "", "", 4096, 120), std::string("Python script") + kDot + "120 lines"},
        {File("a.py", "", "", 4096, 1), std::string("Python script") + kDot + "1 line"},
        {File("a.py", "", "", 4096, 0), std::string("Python script") + kDot + "4.0 KB"},
        {File("a.pdf", "", "", 2500000, 0), std::string("PDF document") + kDot + "2.4 MB"},
        {File("a.csv", "", "", 1536, 40), std::string("CSV spreadsheet") + kDot + "1.5 KB"},
        {File("a.csv", "", "", 0, 40), std::string("CSV spreadsheet") + kDot + "40 lines"},
        {File("a.csv", "", "", 0, -3), "CSV spreadsheet"},
        {File(""), "File"},
    };
    for (const auto& [file, line] : cases) EXPECT_EQ(FileMetaLine(file), line) << file.displayName;
}

// A rich text attribute affects just the properties whose flags are set, so the flags matter here
// as much as the values.
TEST(FileLabels, MonospaceAttribute) {
    wxRichTextAttr attr = MakeMonospaceAttr(wxColour(1, 2, 3), 13, wxFONTSTYLE_ITALIC);
    EXPECT_EQ(attr.GetTextColour(), wxColour(1, 2, 3));
    EXPECT_EQ(attr.GetFontSize(), 13);
    // The size must be flagged as points; flagged as pixels, the same 13 would give text of
    // another height.
    EXPECT_TRUE(attr.HasFlag(wxTEXT_ATTR_FONT_POINT_SIZE));
    EXPECT_FALSE(attr.HasFlag(wxTEXT_ATTR_FONT_PIXEL_SIZE));
    EXPECT_EQ(attr.GetFontStyle(), wxFONTSTYLE_ITALIC);
    EXPECT_TRUE(attr.HasFontItalic());
    EXPECT_EQ(attr.GetFontFaceName(), "Consolas");
    // With no weight flag, applying this attribute leaves the weight of the text as it was.
    EXPECT_FALSE(attr.HasFontWeight());
    // A second style shows that the argument is passed through and italic is not built in.
    EXPECT_EQ(MakeMonospaceAttr(*wxBLACK, 10, wxFONTSTYLE_NORMAL).GetFontStyle(), wxFONTSTYLE_NORMAL);
}
