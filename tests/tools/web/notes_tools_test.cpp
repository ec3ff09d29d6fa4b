// The notes tools: entries appended to the global and project notes files,
// the pointer entry, reading, and every way a read or write can fail.

#include <sys/stat.h>

#include <cerrno>
#include <regex>

#include <gtest/gtest.h>

#include "app/app_folders.h"
#include "tests/support/comma_locale.h"
#include "tests/support/temp_home.h"
#include "tools/web/notes_store.h"
#include "tools/web/notes_tools.h"

namespace {

// "## YYYY-MM-DD HH:MM" as a pattern: the minute may turn during a test.
const std::string kHeading = R"(## \d{4}-\d{2}-\d{2} \d{2}:\d{2}\n)";

// The whole text must match, not just a part of it, so a stray blank line before or after an entry
// fails the test.
bool Matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// The system access, except that replacing `failing` (every path when
// empty) fails and counts.
struct FailingWrites {
    // The lambda keeps a pointer to this object, so the object must outlive each use of its access
    // and must not be copied or moved: a copy's replace would still count and compare in the
    // original.
    explicit FailingWrites(std::string path = {}) : failing(std::move(path)) {
        access.read = SystemToolFileAccess().read;
        access.replace = [this](const std::string& target, const std::string& bytes) {
            // The count lets a test tell a write that was refused from one that was not attempted.
            // Other targets go on to the real replace.
            if (failing.empty() || target == failing) {
                ++refused;
                return false;
            }
            return SystemToolFileAccess().replace(target, bytes);
        };
    }
    std::string failing;
    int refused = 0;
    ToolFileAccess access;
};

class NotesTest : public ::testing::Test {
protected:
    // The tests write the global notes file directly as well, so its folder has to exist
    // beforehand.
    void SetUp() override { cvtest::MakeDirs(GetUserRootDir()); }

    // The folder is the same whatever the name, so contexts made with different names share one
    // notes file.
    ToolContext Project(const std::string& name) const {
        ToolContext context;
        context.projectName = name;
        context.projectRoot = m_home.Sub("project");
        return context;
    }

    // Must stay declared before the path below: members are initialised in this order, and the
    // path has to be asked for once the temporary home is in place.
    cvtest::TempHome m_home;
    const std::string m_global = GetGlobalNotesPath();
};

}  // namespace

TEST_F(NotesTest, EntriesAreOneBlankLineApartUnderTheirHeadings) {
    // Blank lines and spaces around the body are trimmed, leaving "The first note" and a single
    // line feed.
    ToolResult first = RunNotesAppendTool("\n\n  The first note \n\n", ToolContext());
    ASSERT_TRUE(first.error.empty()) << first.error;
    const std::string alone = cvtest::ReadFile(m_global);
    EXPECT_TRUE(Matches(alone, kHeading + "The first note\n")) << alone;
    EXPECT_EQ(first.output, alone);
    EXPECT_EQ(first.detail, "markdown");
    EXPECT_EQ(first.chips, (std::vector<std::string>{"appended", std::to_string(alone.size()) + " B total"}));

    // The three line feeds at the end must shrink to two, which is one blank line before the first
    // heading. Appending without trimming would leave a wider gap.
    cvtest::WriteFile(m_global, "# My notes\n\n\n");
    for (const char* body : {"one", "two\nlines", "three"}) {
        const ToolResult appended = RunNotesAppendTool(body, ToolContext());
        ASSERT_TRUE(appended.error.empty()) << appended.error;
    }
    const std::string three = cvtest::ReadFile(m_global);
    EXPECT_TRUE(Matches(
        three, "# My notes\n\n" + kHeading + "one\n\n" + kHeading + "two\nlines\n\n" + kHeading + "three\n"))
        << three;

    // A file saved with CR LF ends in CRs as well.
    cvtest::WriteFile(m_global, "old\r\n\r\n");
    // Trimming line feeds alone would stop at the last CR and leave "old\r\n\r" in place. The CRs
    // have to go too, giving "old", one blank line and the heading.
    ASSERT_TRUE(RunNotesAppendTool("new", ToolContext()).error.empty());
    EXPECT_TRUE(Matches(cvtest::ReadFile(m_global), "old\n\n" + kHeading + "new\n"));

    // A body of nothing but whitespace is refused by the function itself, apart from any check of
    // the args made earlier. Each tool names itself in the message.
    const ToolResult blank = RunNotesAppendTool(" \t\r\n", ToolContext());
    EXPECT_EQ(blank.error, "notes_append requires a non-empty entry body");
    EXPECT_EQ(blank.chips, std::vector<std::string>{"failed"});
    const ToolResult blankProject = RunProjectNotesAppendTool("\n", Project("p"));
    EXPECT_EQ(blankProject.error, "project_notes_append requires a non-empty entry body");
}

TEST_F(NotesTest, WithAProjectTheNoteGoesThereAndTheGlobalFileGetsAPointer) {
    // In the pointer every tab, CR and LF of the name becomes one space, so "My\tShop\r\nNotes"
    // turns into "My Shop  Notes" with two spaces. A raw line break would split the pointer's list
    // item.
    const ToolContext context = Project("My\tShop\r\nNotes");
    const std::string projectNotes = GetProjectNotesPath(context);
    EXPECT_EQ(projectNotes, m_home.Sub("project/Notes/NOTES.md"));
    // The leading blank lines go, but the double space and the tab inside the note are kept in the
    // project file. Only the summary in the pointer squeezes them to single spaces.
    const ToolResult result = RunNotesAppendTool("\n   \nBuy  the\tsupplies\nthen call\n", context);
    ASSERT_TRUE(result.error.empty()) << result.error;

    const std::string project = cvtest::ReadFile(projectNotes);
    EXPECT_TRUE(Matches(project, kHeading + "Buy  the\tsupplies\nthen call\n")) << project;
    const std::string pointer = cvtest::ReadFile(m_global);
    // Just the heading is matched as a pattern. The rest is compared literally, because it holds a
    // file path whose dots would act as wildcards.
    ASSERT_TRUE(Matches(pointer.substr(0, pointer.find('\n') + 1), kHeading)) << pointer;
    EXPECT_EQ(
        pointer.substr(pointer.find('\n') + 1),
        "Project note saved\n- Project: My Shop  Notes\n- Project notes: " + projectNotes +
            "\n- Summary: Buy the supplies\n- Pointer only: the full note is stored in the project notes "
            "file.\n");
    // Both entries carry the same heading.
    EXPECT_EQ(project.substr(0, project.find('\n')), pointer.substr(0, pointer.find('\n')));
    // Both files were new, so each file's full content is also the entry that was just added.
    EXPECT_EQ(result.output,
              "Project notes entry:\n\n" + project + "\nGlobal NOTES.md pointer:\n\n" + pointer);
    EXPECT_EQ(result.detail, "markdown");
    EXPECT_EQ(result.chips, (std::vector<std::string>{"project note", "global pointer",
                                                      FormatNoteByteSize(project.size()) + " project",
                                                      FormatNoteByteSize(pointer.size()) + " global"}));

    // An empty project name is replaced by a fixed label rather than leaving the item blank.
    EXPECT_NE(BuildProjectNotePointer(Project(""), projectNotes, "x").find("\n- Project: Active project\n"),
              std::string::npos);

    // Unlike notes_append, this tool leaves the global file untouched, and its total is the size
    // of the project file with both entries.
    const ToolResult projectOnly = RunProjectNotesAppendTool("second", context);
    ASSERT_TRUE(projectOnly.error.empty()) << projectOnly.error;
    EXPECT_EQ(cvtest::ReadFile(m_global), pointer);
    EXPECT_EQ(projectOnly.chips,
              (std::vector<std::string>{
                  "project note", FormatNoteByteSize(cvtest::ReadFile(projectNotes).size()) + " total"}));

    for (const ToolResult& none :
         {RunProjectNotesAppendTool("note", ToolContext()), RunProjectNotesReadTool(ToolContext())}) {
        EXPECT_EQ(none.error, "No active project is attached to this chat; project notes are unavailable.");
        EXPECT_EQ(none.chips, std::vector<std::string>{"failed"});
        EXPECT_TRUE(none.output.empty());
    }
}

TEST(NoteSummary, OneLineOfAtMost180BytesCutOnACharacter) {
    const std::string e = "\xC3\xA9";  // two bytes
    // In the first row "a" and 89 accents take 1 + 2 * 89 = 179 bytes. One more accent would end
    // at 181, past the limit, so the cut falls back to 179 and the dots bring the summary to 182.
    std::string accents;
    for (int i = 0; i < 1000; ++i) accents += e;
    std::string accents89;
    for (int i = 0; i < 89; ++i) accents89 += e;
    const struct {
        std::string body;
        std::string summary;
    } cases[] = {
        {"a" + accents + "\nnext", "a" + accents89 + "..."},  // byte 180 is inside a character
        {std::string(180, 'x'), std::string(180, 'x')},
        {std::string(181, 'x'), std::string(180, 'x') + "..."},
        {"\n \t\n  first  real\t\tline \nsecond", "first real line"},
        {"solo", "solo"},
    };
    for (const auto& c : cases) {
        const std::string summary = SummarizeNoteForPointer(c.body);
        EXPECT_EQ(summary, c.summary) << c.body.substr(0, 40);
        // 180 bytes of text plus the three dots; the dots are not counted in the limit.
        EXPECT_LE(summary.size(), 183u);
    }
}

TEST(NoteSizes, CLocaleWhateverTheUsersLocale) {
    // Has to live through the loop. Formatting that followed this locale would print "1,5 KB".
    cvtest::CommaDecimalLocale comma;
    // The unit is chosen from the byte count before rounding: 1048575 is still below a megabyte,
    // so it prints as "1024.0 KB" and not as "1.0 MB".
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},       {512, "512 B"},         {1023, "1023 B"},    {1024, "1.0 KB"},
        {1536, "1.5 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {5u * 1048576u + 104858u, "5.1 MB"}};
    for (const auto& c : cases) EXPECT_EQ(FormatNoteByteSize(c.bytes), c.text) << c.bytes;
}

TEST_F(NotesTest, ReadingTellsMissingEmptyAndFullFilesApart) {
    // A file that does not exist is a normal state, told by its chip alone; the error stays empty.
    // An empty file gives the same chip.
    ToolResult missing = RunNotesReadTool();
    EXPECT_EQ(missing.chips, std::vector<std::string>{"no notes yet"});
    EXPECT_TRUE(missing.output.empty());
    EXPECT_TRUE(missing.error.empty());

    cvtest::WriteFile(m_global, "");
    EXPECT_EQ(RunNotesReadTool().chips, std::vector<std::string>{"no notes yet"});

    // Lines are the line feeds plus an unfinished last line: "a\nb" has one feed and a tail, so 2,
    // while "a\n" has one feed and no tail, so 1.
    const struct {
        std::string content;
        std::vector<std::string> chips;
    } cases[] = {
        {"a\nb", {"3 B", "2 lines"}},  // the last line has no line feed
        {"a\n", {"2 B", "1 lines"}},
        {std::string(1024, 'x'), {"1.0 KB", "1 lines"}},
    };
    for (const auto& c : cases) {
        cvtest::WriteFile(m_global, c.content);
        const ToolResult read = RunNotesReadTool();
        EXPECT_EQ(read.output, c.content);
        EXPECT_EQ(read.chips, c.chips);
        EXPECT_EQ(read.detail, "markdown");
    }
}

TEST_F(NotesTest, AFolderOrFifoNamedNotesIsRefusedAtOnce) {
    const std::string folder = m_home.Sub("as-folder/NOTES.md");
    cvtest::MakeDirs(folder);
    const std::string fifo = m_home.Sub("NOTES-fifo.md");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {folder, fifo}) {
        ToolResult read;
        EXPECT_FALSE(ReadNotesFile(path, read));
        EXPECT_EQ(read.error, "Could not open notes file for reading: " + path);
        EXPECT_EQ(read.chips, std::vector<std::string>{"failed"});

        // Nobody ever opens the FIFO for writing: a blocking open would hang here.
        ToolResult append;
        // An append reads the old content first, and its failure stops the call before anything is
        // written.
        EXPECT_FALSE(AppendNoteEntry(path, m_home.Path(), "2026-01-01 10:00", "body", append));
        EXPECT_EQ(append.error, "Could not read existing notes file before append: " + path);
        EXPECT_EQ(append.chips, std::vector<std::string>{"failed"});
    }
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    // A save that replaced the target would have left a regular file where the FIFO was.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(cvtest::ListDir(folder).empty());
}

TEST_F(NotesTest, AFailedWriteLeavesTheFileAsItWas) {
    cvtest::WriteFile(m_global, "kept\n");
    FailingWrites writes;
    // No path was given to the failing writes, so the replace is refused whatever its target.
    const ToolResult failed = RunNotesAppendTool("lost", ToolContext(), writes.access);
    EXPECT_EQ(failed.error, "Could not write notes file (atomic save failed): " + m_global);
    EXPECT_EQ(failed.chips, std::vector<std::string>{"failed"});
    EXPECT_TRUE(failed.output.empty());
    EXPECT_EQ(writes.refused, 1);
    EXPECT_EQ(cvtest::ReadFile(m_global), "kept\n");
    // The listing shows that no temporary file is left beside the notes.
    EXPECT_EQ(cvtest::ListDir(GetUserRootDir()), std::vector<std::string>{"NOTES.md"});

    // A failed project note writes no pointer.
    const ToolContext context = Project("p");
    const ToolResult noProject = RunNotesAppendTool("lost too", context, writes.access);
    EXPECT_EQ(noProject.error,
              "Could not write notes file (atomic save failed): " + GetProjectNotesPath(context));
    // One more refusal, from 1 to 2, is the project note alone. Had the pointer been tried as
    // well, the count would be 3.
    EXPECT_EQ(writes.refused, 2);
    EXPECT_EQ(cvtest::ReadFile(m_global), "kept\n");

    // The pointer fails after the project note was written: the note stays.
    FailingWrites pointer(m_global);
    // The project note is written first and is not rolled back when the pointer fails. The result
    // is an error with no output even though the note is saved, so a caller that simply repeats
    // the call adds it a second time.
    const ToolResult noPointer = RunNotesAppendTool("the project note", context, pointer.access);
    EXPECT_EQ(noPointer.error, "Could not write notes file (atomic save failed): " + m_global);
    EXPECT_EQ(noPointer.chips, std::vector<std::string>{"failed"});
    EXPECT_TRUE(noPointer.output.empty());
    EXPECT_TRUE(Matches(cvtest::ReadFile(GetProjectNotesPath(context)), kHeading + "the project note\n"));
    EXPECT_EQ(cvtest::ReadFile(m_global), "kept\n");

    // A project root that is a file: its Notes folder cannot be made.
    cvtest::WriteFile(m_home.Sub("plain-file"), "x");
    ToolContext fileRoot;
    fileRoot.projectRoot = m_home.Sub("plain-file");
    // A project root is enough here, with no project name. The folder is made before the file is
    // read or written, so its failure has a message of its own.
    const ToolResult noFolder = RunProjectNotesAppendTool("note", fileRoot);
    EXPECT_EQ(noFolder.error, "Could not create notes directory: " + m_home.Sub("plain-file/Notes"));
    EXPECT_EQ(noFolder.chips, std::vector<std::string>{"failed"});
}
