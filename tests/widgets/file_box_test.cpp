// File boxes as text: widths, titles, actions and the executable-content rule.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/temp_home.h"
#include "widgets/file_box.h"
#include "widgets/transcript_model.h"

namespace {

// Action pieces are wrapped in angle marks, so an expected string shows both the wording and which
// pieces can be clicked. Each action adds two characters that are not in the box itself, so widths
// have to be counted without them.
std::string Text(const std::vector<FileBoxPiece>& pieces) {
    std::string out;
    for (const auto& piece : pieces) out += piece.isAction ? "<" + piece.text + ">" : piece.text;
    return out;
}

// Keeps whatever follows the last newline, even when it is empty. N newlines therefore give N + 1
// lines, and a box that ended in a newline would fail the line counts below.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

// Leaves displayName empty, so the name in the box has to come from the last part of the path.
PresentedFile OnDisk(const std::string& path, uint64_t size = 0, int32_t lines = 0) {
    PresentedFile file;
    file.diskPath = path;
    file.sizeBytes = size;
    file.lineCount = lines;
    return file;
}

}  // namespace

// The file on disk holds four bytes while sizeBytes says 2500000. The expected "2.4 MB" (2500000 /
// 1048576 = 2.38) therefore shows that the size is taken from the field, not from the disk.
TEST(FileBox, ExactBoxForAReport) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("report.pdf"), "%PDF");
    PresentedFile file = OnDisk(dir.Sub("report.pdf"), 2500000);
    const auto actions = FileBoxActions(file);
    ASSERT_EQ(actions,
              (std::vector<FileAction>{FileAction::Open, FileAction::SaveAs, FileAction::OpenFolder}));
    // The action line looks six characters too long because three actions carry two angle marks
    // each: 54 code points here, 48 in the box.
    const std::string expected =
        "┌ PDF ─────────────────────────────────────────┐\n"
        "│ report.pdf  •  PDF document  •  2.4 MB       │\n"
        "│                                              │\n"
        "│ <[Open]>  <[Save As...]>  <[Open Folder]>          │\n"
        "└──────────────────────────────────────────────┘";
    EXPECT_EQ(Text(BuildFileBox(file, actions)), expected);
    for (const auto& line : Lines(expected)) {
        std::string plain;
        // Dropping single bytes is fine in UTF-8 text, because the bytes of a multi-byte character
        // such as the frame's never equal an ASCII '<' or '>'.
        for (char c : line) {
            if (c != '<' && c != '>') plain += c;
        }
        EXPECT_EQ(CountCodePoints(plain), 48u) << line;
    }
}

// Open is the action that depends on the kind of file. Source code doesn't get it, documents do,
// and an executable bit or a launcher extension takes it away, even from markdown. Saving needs a
// path or inline content, and the folder action needs a path.
TEST(FileBox, ActionsByKind) {
    cvtest::TempDir dir;
    // The mode is set by chmod after writing, so the umask can't change which cases count as
    // executable.
    auto make = [&](const std::string& name, mode_t mode = 0644) {
        cvtest::WriteFile(dir.Sub(name), "content");
        ::chmod(dir.Sub(name).c_str(), mode);
        return dir.Sub(name);
    };
    using A = FileAction;
    struct Case {
        PresentedFile file;
        std::vector<FileAction> actions;
    };
    // Has content but no path, so there is no folder to open.
    PresentedFile inlineOnly;
    inlineOnly.displayName = "notes.txt";
    inlineOnly.content = "x";
    const Case cases[] = {
        {OnDisk(make("main.cpp")), {A::SaveAs, A::OpenFolder}},
        {OnDisk(make("README.md")), {A::Open, A::SaveAs, A::OpenFolder}},
        {OnDisk(make("table.xlsx")), {A::Open, A::SaveAs, A::OpenFolder}},
        {OnDisk(make("run.bin", 0755)), {A::SaveAs, A::OpenFolder}},
        {OnDisk(make("notes.md", 0755)), {A::SaveAs, A::OpenFolder}},  // executable markdown
        {OnDisk(make("app.desktop")), {A::SaveAs, A::OpenFolder}},
        {OnDisk(make("Tool.AppImage")), {A::SaveAs, A::OpenFolder}},
        {inlineOnly, {A::SaveAs}},
        {PresentedFile{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(FileBoxActions(c.file), c.actions) << c.file.diskPath;
}

TEST(FileBox, EmptyActionAreaAndWideNames) {
    PresentedFile nothing;
    nothing.displayName = "ghost";
    std::vector<std::string> lines = Lines(Text(BuildFileBox(nothing, {})));
    // Three lines are the top border, the description and the bottom border.
    ASSERT_EQ(lines.size(), 3u);  // no blank line, no action line
    // The text takes 16 code points, the padding 30 and the closing " │" 2. That makes 48, the
    // same width as the report box, although this text is far shorter.
    std::string ghost = "│ ghost  •  File";
    ghost.append(30, ' ');
    ghost += " │";
    EXPECT_EQ(lines[1], ghost);

    PresentedFile longName;
    longName.displayName.assign(60, 'n');
    longName.displayName += ".py";
    longName.lineCount = 3;
    lines = Lines(Text(BuildFileBox(longName, {FileAction::SaveAs})));
    ASSERT_EQ(lines.size(), 5u);
    // The name has 63 characters and the description adds 30, so the content is 93 wide. The frame
    // adds a bar and a space on each side, giving 97: without a column limit the box grows with
    // its name.
    const size_t width = CountCodePoints(longName.displayName + "  •  Python script  •  3 lines");
    for (const auto& line : lines) {
        std::string plain;
        for (char c : line) {
            if (c != '<' && c != '>') plain += c;
        }
        EXPECT_EQ(CountCodePoints(plain), width + 4) << line;
    }
    // The title capitalises both words, while the description inside the box says "Python script".
    EXPECT_EQ(lines[0].find("┌ Python Script ─"), 0u);
}

TEST(FileBox, ALongNameIsShortenedInsideTheColumnsGiven) {
    cvtest::TempDir dir;
    const std::string name = "93.184.216.34_page.html_bdb9a4d7_text.md";
    cvtest::WriteFile(dir.Sub(name), "# page\n");
    const PresentedFile file = OnDisk(dir.Sub(name), 12345, 210);
    const std::vector<FileAction> actions = FileBoxActions(file);
    // Joins the pieces without angle marks, so the widths counted are those of the box itself.
    auto plainLines = [](const std::vector<FileBoxPiece>& pieces) {
        std::vector<std::string> lines;
        std::string text;
        for (const auto& piece : pieces) text += piece.text;
        return Lines(text);
    };
    // Unlimited, the name is whole; at any narrower transcript every line of
    // the frame has the same width, within the columns, and the name keeps
    // its end (the hash and extension).
    const std::vector<std::string> whole = plainLines(BuildFileBox(file, actions));
    EXPECT_NE(whole[1].find(name), std::string::npos);
    int shortened = 0;
    for (size_t columns : {79u, 64u, 52u, 44u, 40u}) {
        const std::vector<std::string> lines = plainLines(BuildFileBox(file, actions, columns));
        const size_t width = CountCodePoints(lines[0]);
        EXPECT_LE(width, columns) << columns;
        for (const std::string& line : lines)
            EXPECT_EQ(CountCodePoints(line), width) << columns << ": " << line;
        // rfind with position 0 can match nowhere but at the start, which makes it a prefix test.
        EXPECT_EQ(lines[1].rfind("│ 93.1", 0), 0u) << lines[1];
        // Where the description was dropped instead, the name is whole and there is no ellipsis to
        // look for.
        if (lines[1].find(name) != std::string::npos) continue;
        ++shortened;
        EXPECT_NE(lines[1].find("\xE2\x80\xA6"), std::string::npos) << lines[1];
        EXPECT_NE(lines[1].find("_text.md"), std::string::npos) << lines[1];
    }
    // 79 and 64 keep the description and cut the name; 52 and 44 drop the
    // description for the whole name; 40 cuts it too.
    EXPECT_EQ(shortened, 3);
    // Room enough: nothing is cut.
    EXPECT_EQ(plainLines(BuildFileBox(file, actions, 200)), whole);
}
