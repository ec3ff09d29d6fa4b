// File boxes in the transcript: their look, their actions, the artifact
// folder and the failures the user is told about.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/xdg_open_standin.h"
#include "tests/widgets/transcript_tools_fixture.h"

namespace {

using cvtest::TranscriptToolsFixture;

// Sets no display name, so the box has to take it from the path. Size and line count are passed on
// as given and need not match the real file.
PresentedFile OnDisk(const std::string& path, uint64_t size = 0, int32_t lines = 0) {
    PresentedFile file;
    file.diskPath = path;
    file.sizeBytes = size;
    file.lineCount = lines;
    return file;
}

// Has no disk path, so the content exists only in memory unless an artifact context makes the
// tools save it.
PresentedFile Inline(const std::string& name, const std::string& content) {
    PresentedFile file;
    file.displayName = name;
    file.content = content;
    return file;
}

}  // namespace

TEST_F(TranscriptToolsFixture, FileBoxLooksAsDrawnAndItsActionsAreRanges) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("report.pdf"), "%PDF");
    // The file holds four bytes, but the box shows the size it was told: 2500000 / 1048576 is
    // about 2.38, drawn as "2.4 MB".
    tools->AppendPresentedFile(OnDisk(dir.Sub("report.pdf"), 2500000));
    const std::string text = Text();
    EXPECT_EQ(text.find("┌ PDF ─"), 0u) << text;
    EXPECT_NE(text.find("│ report.pdf  •  PDF document  •  2.4 MB"), std::string::npos);
    EXPECT_NE(text.find("│ [Open]  [Save As...]  [Open Folder]          │\n└"), std::string::npos) << text;
    // 0x98 is the last of the three UTF-8 bytes of the corner glyph.
    EXPECT_EQ(text.back(), '\x98');  // ends with "┘", no line break
    EXPECT_EQ(Clickables(), "1:[Open]\n1:[Save As...]\n1:[Open Folder]\n");
    // The dump escapes a literal opening bracket with a backslash, which tells the labels apart
    // from the style tags around them.
    const std::string dump = display->DumpTranscript();
    EXPECT_NE(
        dump.find("[#f5f5f5 mono]│ [#aabee6 i mono]\\[Open][#f5f5f5 mono]  [#aabee6 i mono]\\[Save As...]"),
        std::string::npos)
        << dump;

    // Code files are not opened; executable content never is.
    tools->Clear();
    cvtest::WriteFile(dir.Sub("main.cpp"), "int main() {}\n");
    cvtest::WriteFile(dir.Sub("notes.md"), "# notes\n");
    cvtest::WriteFile(dir.Sub("setup.sh"), "#!/bin/sh\n");
    ::chmod(dir.Sub("setup.sh").c_str(), 0755);
    tools->AppendPresentedFile(OnDisk(dir.Sub("main.cpp"), 14, 1));
    tools->AppendPresentedFile(OnDisk(dir.Sub("notes.md"), 8, 1));
    tools->AppendPresentedFile(OnDisk(dir.Sub("setup.sh"), 10, 1));
    // One group for each box, in the order appended: the source file and the script lack [Open],
    // while the Markdown file has it. Saving and locating are offered for all three.
    EXPECT_EQ(Clickables(),
              "1:[Save As...]\n1:[Open Folder]\n"
              "1:[Open]\n1:[Save As...]\n1:[Open Folder]\n"
              "1:[Save As...]\n1:[Open Folder]\n");
}

TEST_F(TranscriptToolsFixture, OpenAndFolderActionsGoThroughTheServices) {
    cvtest::TempDir dir;
    const std::string path = dir.Sub("table.xlsx");
    cvtest::WriteFile(path, "PK");
    tools->AppendPresentedFile(OnDisk(path, 2));
    ASSERT_TRUE(ClickLabel("[Open]"));
    ASSERT_TRUE(ClickLabel("[Open Folder]"));
    // The recorder takes the place of the desktop services, so a click only adds the path to a
    // list and nothing is launched.
    EXPECT_EQ(ui.opened, std::vector<std::string>{path});
    EXPECT_EQ(ui.shownInFolder, std::vector<std::string>{path});
    EXPECT_TRUE(ui.messages.empty());

    // From here both services report failure, and each failed click must add one message. The
    // recorder keeps earlier messages, so the expected count grows from one to two.
    ui.openSucceeds = false;
    ui.showSucceeds = false;
    ASSERT_TRUE(ClickLabel("[Open]"));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Unable to open the file with the default application.");
    EXPECT_EQ(ui.messages[0].caption, "Open File");
    EXPECT_EQ(ui.messages[0].style, wxOK | wxICON_WARNING);
    // The message belongs to the transcript control, so the dialog has the right parent window.
    EXPECT_EQ(ui.messages[0].parent, ctrl);
    ASSERT_TRUE(ClickLabel("[Open Folder]"));
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[1].caption, "Open Folder");

    // A file that became runnable after its box was drawn is not launched.
    ui.opened.clear();
    // The folder service works again because a refused open falls back to showing the file in its
    // folder.
    ui.showSucceeds = true;
    ::chmod(path.c_str(), 0755);
    ASSERT_TRUE(ClickLabel("[Open]"));
    EXPECT_TRUE(ui.opened.empty());
    EXPECT_EQ(ui.shownInFolder.back(), path);
}

TEST_F(TranscriptToolsFixture, DefaultServicesPassThePathAsOneArgument) {
    // Must exist before the click, since the real launcher then finds this xdg-open instead of the
    // desktop's.
    cvtest::XdgOpenStandin xdg;
    cvtest::TempDir dir;
    // Quotes, a semicolon, a command substitution and backticks are legal in a file name, but a
    // shell would interpret them.
    const std::string path = dir.Sub("it's a \"report\"; $(rm -rf x) `y`.pdf");
    cvtest::WriteFile(path, "%PDF");
    // Destroys the old tools first. Assigning directly would build the new object while the old
    // one was still attached to the same display and control.
    tools.reset();
    tools = std::make_unique<TranscriptTools>(*display, ctrl, DefaultUiServices());  // the real launcher
    tools->AppendPresentedFile(OnDisk(path, 4));
    ASSERT_TRUE(ClickLabel("[Open]"));
    // The launched program runs as a separate process, so its call may be recorded some time after
    // the click returns.
    ASSERT_TRUE(xdg.WaitForCalls(1));
    // Exactly two arguments prove that the path was neither split nor expanded.
    EXPECT_EQ(xdg.Calls().at(0), (std::vector<std::string>{"xdg-open", path}));
}

TEST_F(TranscriptToolsFixture, SaveAsWritesTheCopyAndReportsFailure) {
    cvtest::TempDir dir;
    const std::string source = dir.Sub("data.csv");
    cvtest::WriteFile(source, "a,b\n1,2\n");
    tools->AppendPresentedFile(OnDisk(source, 8));
    tools->AppendPresentedFile(Inline("summary: draft?.md", "# Draft\n"));

    // The answer has to be queued before the click, because the picker asks for it while the click
    // is being handled.
    ui.ReplySaveFile(dir.Sub("copy.csv"));
    ASSERT_TRUE(ClickLabel("[Save As...]"));
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("copy.csv")), "a,b\n1,2\n");
    ASSERT_EQ(ui.pickers.size(), 1u);
    EXPECT_EQ(ui.pickers[0].kind, cvtest::UiRecorder::PickerKind::SaveFile);
    EXPECT_EQ(ui.pickers[0].title, "Save file");
    EXPECT_EQ(ui.pickers[0].suggestedName, "data.csv");
    EXPECT_EQ(ui.pickers[0].wildcard, "All files (*)|*");

    ui.ReplySaveFile(dir.Sub("draft.md"));
    // The second argument picks among equal labels counting from zero, so 1 is the inline file's
    // box.
    ASSERT_TRUE(ClickLabel("[Save As...]", 1));
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("draft.md")), "# Draft\n");
    // The colon and the question mark each become an underscore in the suggested name; the space
    // stays.
    EXPECT_EQ(ui.pickers[1].suggestedName, "summary_ draft_.md");
    EXPECT_TRUE(ui.messages.empty());

    // Cancelled: nothing written, nothing said.
    ui.ReplySaveFile("");
    ASSERT_TRUE(ClickLabel("[Save As...]"));
    EXPECT_TRUE(ui.messages.empty());

    // A copy that cannot be written is reported, as for images.
    const std::string unwritable = dir.Sub("missing/folder/copy.csv");
    ui.ReplySaveFile(unwritable);
    ASSERT_TRUE(ClickLabel("[Save As...]"));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Could not write:\n" + unwritable);
    EXPECT_EQ(ui.messages[0].caption, "Save file");
    EXPECT_EQ(ui.messages[0].style, wxOK | wxICON_ERROR);
    // So is a source that vanished.
    ::unlink(source.c_str());
    ui.ReplySaveFile(dir.Sub("copy2.csv"));
    ASSERT_TRUE(ClickLabel("[Save As...]"));
    EXPECT_EQ(ui.messages.size(), 2u);
    // A failed read of the source must not leave an empty or partial copy behind.
    EXPECT_FALSE(cvtest::Exists(dir.Sub("copy2.csv")));
}

TEST_F(TranscriptToolsFixture, InlineContentIsSavedAsArtifactsOnlyWithAContext) {
    cvtest::TempDir dir;
    // Neither level of this path is created by the test; it appears when the first artifact is
    // saved.
    const std::string folder = dir.Sub("chat/artifacts");
    tools->SetArtifactContext(folder, 6);
    tools->AppendPresentedFile(Inline("plan.md", "# Plan\n"));
    tools->AppendPresentedFile(Inline("plan.md", "# Plan v2\n"));
    // The name joins the context's number, a counter that starts at 0, and the display name. The
    // counter keeps the second plan.md from overwriting the first.
    EXPECT_EQ(cvtest::ReadFile(folder + "/6_0_plan.md"), "# Plan\n");
    EXPECT_EQ(cvtest::ReadFile(folder + "/6_1_plan.md"), "# Plan v2\n");
    // Saved markdown is on disk now, so it can be opened and located.
    EXPECT_EQ(Clickables(),
              "1:[Open]\n1:[Save As...]\n1:[Open Folder]\n"
              "1:[Open]\n1:[Save As...]\n1:[Open Folder]\n");
    ASSERT_TRUE(ClickLabel("[Open]", 1));
    EXPECT_EQ(ui.opened, std::vector<std::string>{folder + "/6_1_plan.md"});

    // Ended separately from Clear, so that the later part can show that Clear alone has the same
    // effect.
    tools->ClearArtifactContext();
    tools->Clear();
    tools->AppendPresentedFile(Inline("later.md", "x"));
    // Without a context the content has no place on disk, so there is nothing to open or locate,
    // but it can still be saved.
    EXPECT_EQ(Clickables(), "1:[Save As...]\n");
    // 6_2 is the name that would have come next had the context survived.
    EXPECT_FALSE(cvtest::Exists(folder + "/6_2_later.md"));

    // Clearing the transcript forgets the context too.
    tools->SetArtifactContext(folder, 9);
    tools->Clear();
    tools->AppendPresentedFile(Inline("x.md", "x"));
    EXPECT_FALSE(cvtest::Exists(folder + "/9_0_x.md"));

    // A file without content or path gets a box without actions.
    tools->Clear();
    PresentedFile empty;
    empty.displayName = "ghost.bin";
    tools->AppendPresentedFile(empty);
    EXPECT_EQ(Clickables(), "");
    const std::string box = Text();
    // Two line breaks mean three lines: top border, description and bottom border. The row of
    // actions is left out entirely.
    EXPECT_EQ(std::count(box.begin(), box.end(), '\n'), 2);
}
