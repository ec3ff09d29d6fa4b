// File boxes as text: widths, titles, actions and the executable-content rule.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/temp_home.h"
#include "widgets/file_box.h"
#include "widgets/transcript_model.h"

namespace {

std::string Text(const std::vector<FileBoxPiece>& pieces) {
    std::string out;
    for (const auto& piece : pieces) out += piece.isAction ? "<" + piece.text + ">" : piece.text;
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

PresentedFile OnDisk(const std::string& path, uint64_t size = 0, int32_t lines = 0) {
    PresentedFile file;
    file.diskPath = path;
    file.sizeBytes = size;
    file.lineCount = lines;
    return file;
}

}  // namespace

TEST(FileBox, ExactBoxForAReport) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("report.pdf"), "%PDF");
    PresentedFile file = OnDisk(dir.Sub("report.pdf"), 2500000);
    const auto actions = FileBoxActions(file);
    ASSERT_EQ(actions,
              (std::vector<FileAction>{FileAction::Open, FileAction::SaveAs, FileAction::OpenFolder}));
    const std::string expected =
        "┌ PDF ─────────────────────────────────────────┐\n"
        "│ report.pdf  •  PDF document  •  2.4 MB       │\n"
        "│                                              │\n"
        "│ <[Open]>  <[Save As...]>  <[Open Folder]>          │\n"
        "└──────────────────────────────────────────────┘";
    EXPECT_EQ(Text(BuildFileBox(file, actions)), expected);
    for (const auto& line : Lines(expected)) {
        std::string plain;
        for (char c : line) {
            if (c != '<' && c != '>') plain += c;
        }
        EXPECT_EQ(CountCodePoints(plain), 48u) << line;
    }
}

TEST(FileBox, ActionsByKind) {
    cvtest::TempDir dir;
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
    ASSERT_EQ(lines.size(), 3u);  // no blank line, no action line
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
    const size_t width = CountCodePoints(longName.displayName + "  •  Python script  •  3 lines");
    for (const auto& line : lines) {
        std::string plain;
        for (char c : line) {
            if (c != '<' && c != '>') plain += c;
        }
        EXPECT_EQ(CountCodePoints(plain), width + 4) << line;
    }
    EXPECT_EQ(lines[0].find("┌ Python Script ─"), 0u);
}
