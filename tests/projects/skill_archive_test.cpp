// Skill import and export: the walk's limits and links, the import check,
// archives in and out.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstdlib>
#include <memory>

#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "app/app_folders.h"
#include "projects/project_manager.h"
#include "projects/skill_archive.h"
#include "projects/skill_files.h"
#include "tests/support/child_output.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/python_run.h"
#include "tests/support/temp_home.h"

namespace {

// Exercises ProjectManager's Skill import and export against real folders and archives, checking
// exact error sentences as well as what is left on disk. An archive comes in two steps:
// ImportSkillZip unpacks it into a temporary folder, then ImportSkillFolder copies the Skill from
// there into the user's Skills folder, choosing a free name. The caller removes the temporary
// folder after a success. Tests that touch the Skills folder create a TempHome first, before
// asking for GetUserRootDir. Small archives are built by WriteZip, and the malformed ones by a
// Python generator script.
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    wxFFileOutputStream file(wxString::FromUTF8(path), "wb");
    wxZipOutputStream zip(file);
    for (const auto& [name, data] : entries) {
        if (!name.empty() && name.back() == '/') {
            zip.PutNextDirEntry(wxString::FromUTF8(name));
            continue;
        }
        zip.PutNextEntry(wxString::FromUTF8(name));
        zip.Write(data.data(), data.size());
    }
    zip.Close();
    file.Close();
}

// Returns the entry names in the order the archive stores them, so callers can compare order as
// well as content. wxPATH_UNIX keeps forward slashes in the result.
std::vector<std::string> ZipNames(const std::string& path) {
    wxFFileInputStream file(wxString::FromUTF8(path), "rb");
    wxZipInputStream zip(file);
    std::vector<std::string> names;
    while (std::unique_ptr<wxZipEntry> entry{zip.GetNextEntry()})
        names.push_back(entry->GetName(wxPATH_UNIX).utf8_string());
    return names;
}

TEST(SkillArchive, ImportCheckCopiesWithoutLinksOrSkippedFolders) {
    cvtest::TempHome home;
    cvtest::TempDir source;
    const std::string skill = source.Sub("weekly");
    cvtest::WriteFile(skill + "/SKILL.md",
                      "---\nname: Weekly Report\ndescription: Makes a report.\n---\nbody\n");
    cvtest::WriteFile(skill + "/scripts/run.py", std::string(2560 - 53, 'x'));
    cvtest::WriteFile(skill + "/.git/config", "x");
    cvtest::WriteFile(skill + "/node_modules/a.js", "x");
    cvtest::WriteFile(skill + "/.hidden", "x");
    // This file lies beside the Skill, not in it, so its text could reach the import only through
    // the link made next.
    cvtest::WriteFile(source.Sub("secret.txt"), "outside");
    ASSERT_EQ(::symlink(source.Sub("secret.txt").c_str(), (skill + "/secret_link.txt").c_str()), 0);
    // The link leads to the folder that holds the Skill, so a walk that followed it would come
    // back to the Skill again and again.
    ASSERT_EQ(::symlink(source.Path().c_str(), (skill + "/up").c_str()), 0);
    // The name the Skill would get is already taken, which is what forces the -2 suffix in
    // targetName.
    cvtest::MakeDirs(GetUserRootDir() + "/Skills/weekly-report");

    SkillImportPreview preview;
    std::string error;
    ASSERT_TRUE(ProjectManager::ValidateSkillFolder(skill, preview, error)) << error;
    EXPECT_EQ(preview.name, "weekly-report");
    EXPECT_EQ(preview.targetName, "weekly-report-2");
    EXPECT_EQ(preview.description, "Makes a report.");
    // SKILL.md and scripts/run.py are the two counted files; the hidden ones, node_modules and
    // both links add nothing.
    EXPECT_EQ(preview.fileCount, 2u);

    ProjectWorkflowInfo imported;
    ASSERT_TRUE(ProjectManager::ImportSkillFolder(skill, imported, error)) << error;
    const std::string target = GetUserRootDir() + "/Skills/weekly-report-2";
    EXPECT_EQ(imported.path, target + "/SKILL.md");
    // The copy's name field is rewritten to match its new folder; the source said "Weekly Report".
    EXPECT_EQ(ReadFrontmatterField(cvtest::ReadFile(imported.path), "name", 0), "weekly-report-2");
    EXPECT_TRUE(cvtest::Exists(target + "/scripts/run.py"));
    for (const char* absent : {"/.git", "/node_modules", "/.hidden", "/secret_link.txt", "/up"})
        EXPECT_FALSE(cvtest::Exists(target + absent)) << absent;

    // The copy just imported is itself a valid Skill, so the refusal comes from where it lies and
    // not from what it holds.
    EXPECT_FALSE(ProjectManager::ValidateSkillFolder(target, preview, error));
    EXPECT_EQ(error, "That folder is already inside your Corvantis Skills folder.");
    EXPECT_FALSE(ProjectManager::ValidateSkillFolder(GetUserRootDir(), preview, error));
    // SKILL.md is one level down, in weekly, and the check does not search subfolders for it. The
    // first 36 characters of the message are compared, up to and including the comma.
    EXPECT_FALSE(ProjectManager::ValidateSkillFolder(source.Path(), preview, error));
    EXPECT_EQ(error.substr(0, 36), "The selected folder has no SKILL.md,");
}

// Importing the same folder twice gives two Skills that would match the same requests. The second
// copy therefore gets its own name, description, title and trigger, while the rest of its contract
// stays as it was.
TEST(SkillArchive, AnImportedCopyDoesNotAnswerTheOriginalsRequests) {
    cvtest::TempHome home;
    cvtest::TempDir source;
    const std::string skill = source.Sub("weekly");
    const std::string contract =
        "---\nname: weekly-report\ndescription: Makes the weekly status report.\n---\n\n"
        "# Weekly Report Skill\n\nWrites the report.\n\n## Trigger Phrases\n\n- \"make the weekly report\"\n"
        "- \"weekly status\"\n\n## Inputs to Ask For\n\n- the week\n\n## Steps\n\n1. Ask.\n\n"
        "## Output Expectations\n\nA report.\n";
    cvtest::WriteFile(skill + "/SKILL.md", contract);
    ProjectWorkflowInfo first;
    ProjectWorkflowInfo second;
    std::string error;
    ASSERT_TRUE(ProjectManager::ImportSkillFolder(skill, first, error)) << error;
    // The name weekly-report is now taken by the first import, so this one becomes weekly-report-2
    // and has its contract rewritten.
    ASSERT_TRUE(ProjectManager::ImportSkillFolder(skill, second, error)) << error;
    // The first import is the Skill itself, word for word.
    EXPECT_EQ(cvtest::ReadFile(first.path), contract);

    const std::string copy = cvtest::ReadFile(second.path);
    EXPECT_EQ(ReadFrontmatterField(copy, "name", 0), "weekly-report-2");
    const std::string description = ReadFrontmatterField(copy, "description", 0);
    // The old description must be gone, not merely extended, since its wording would still
    // describe the first Skill.
    EXPECT_EQ(description.find("Makes the weekly status report."), std::string::npos) << description;
    EXPECT_NE(description.find("weekly-report-2"), std::string::npos) << description;
    EXPECT_NE(copy.find("\n# Weekly Report Skill (copy: weekly-report-2)\n"), std::string::npos) << copy;
    // Its only trigger names the copy; the original's are kept out of play.
    const size_t triggers = copy.find("## Trigger Phrases\n");
    const size_t inputs = copy.find("## Inputs to Ask For");
    ASSERT_NE(triggers, std::string::npos);
    // Cuts out the text from the trigger heading up to the next heading, so the checks below
    // cannot be met by text elsewhere in the contract.
    const std::string section = copy.substr(triggers, inputs - triggers);
    // Searching backwards from position 0 makes this a test of how the section starts: heading,
    // the copy's own trigger, then the opening of an HTML comment.
    EXPECT_EQ(section.rfind("## Trigger Phrases\n- \"use the weekly-report-2 Skill\"\n<!--", 0), 0u)
        << section;
    // The original phrases survive word for word inside that comment, which closes right after the
    // last of them.
    EXPECT_NE(section.find("- \"make the weekly report\"\n- \"weekly status\"\n-->\n"), std::string::npos)
        << section;
    // The rewritten contract must still pass the check for required sections, despite the inserted
    // comment.
    EXPECT_TRUE(HasRequiredSkillSections(copy));
    EXPECT_NE(copy.find("## Steps\n\n1. Ask.\n\n## Output Expectations\n\nA report.\n"), std::string::npos);
}

// Checks both limits from each side: the last size that is accepted, then one step more.
TEST(SkillArchive, WalkLimits) {
    cvtest::TempDir dir;
    const std::string skill = dir.Sub("s");
    cvtest::WriteFile(skill + "/SKILL.md", "x");
    // f1 to f399 together with SKILL.md make exactly 400 files, the largest number accepted.
    for (int i = 1; i < 400; ++i) cvtest::WriteFile(skill + "/f" + std::to_string(i), "");
    uint64_t count = 0, bytes = 0;
    std::string error;
    EXPECT_TRUE(ProjectManager::CopySkillTree(skill, "", 1, count, bytes, {}, {}, error));
    EXPECT_EQ(count, 400u);
    cvtest::WriteFile(skill + "/f400", "");
    // The counters are passed in and carry the running totals, so they go back to zero before a
    // new walk; otherwise the 400 files already counted would be added to.
    count = bytes = 0;
    EXPECT_FALSE(ProjectManager::CopySkillTree(skill, "", 1, count, bytes, {}, {}, error));
    EXPECT_EQ(error, "Skill folder has more than 400 files; this does not look like a Skill folder.");

    cvtest::TempDir deep;
    // With the root as level 1, folder 1 is level 2 and folder 7 is level 8, the deepest allowed.
    // Adding folder 8 below makes level 9. The tree holds no files, so the file limit plays no
    // part.
    cvtest::MakeDirs(deep.Sub("1/2/3/4/5/6/7"));
    count = bytes = 0;
    EXPECT_TRUE(ProjectManager::CopySkillTree(deep.Path(), "", 1, count, bytes, {}, {}, error));
    cvtest::MakeDirs(deep.Sub("1/2/3/4/5/6/7/8"));
    EXPECT_FALSE(ProjectManager::CopySkillTree(deep.Path(), "", 1, count, bytes, {}, {}, error));
    EXPECT_EQ(error, "Skill folder is nested deeper than 8 levels; this does not look like a Skill folder.");
}

TEST(SkillArchive, ExportThenImportRoundTrip) {
    cvtest::TempHome home;
    const std::string skill = GetUserRootDir() + "/Skills/report";
    cvtest::WriteFile(skill + "/SKILL.md", "---\nname: report\n---\n");
    cvtest::WriteFile(skill + "/scripts/run.py", "print(1)\n");
    cvtest::TempDir out;
    const std::string zip = out.Sub("report-skill.zip");
    // The destination already exists, so the export has to replace old content that is not a zip
    // archive at all.
    cvtest::WriteFile(zip, "old content");
    std::string error;
    ASSERT_TRUE(ProjectManager::ExportSkillToZip(skill + "/SKILL.md", zip, error)) << error;
    // The entries sit under the Skill's folder name, with SKILL.md first.
    EXPECT_EQ(ZipNames(zip), (std::vector<std::string>{"report/SKILL.md", "report/scripts/run.py"}));

    std::string temp, folder;
    ASSERT_TRUE(ProjectManager::ImportSkillZip(zip, temp, folder, error)) << error;
    EXPECT_EQ(folder, temp + "/report");
    ProjectWorkflowInfo imported;
    // The exported Skill is still in place, so the import lands beside it as report-2.
    ASSERT_TRUE(ProjectManager::ImportSkillFolder(folder, imported, error)) << error;
    EXPECT_EQ(imported.path, GetUserRootDir() + "/Skills/report-2/SKILL.md");
    EXPECT_EQ(cvtest::ReadFile(GetUserRootDir() + "/Skills/report-2/scripts/run.py"), "print(1)\n");
    // A successful ImportSkillZip leaves its temporary folder to the caller, who must keep it
    // until the folder import has copied from it.
    cvtest::RemoveTree(temp);

    // A bare file name has no parent folder that could give the Skill its name, so it is refused.
    EXPECT_FALSE(ProjectManager::ExportSkillToZip("SKILL.md", zip, error));
    EXPECT_EQ(error, "Not a Skill contract path.");
}

// Bytes that deflate cannot shrink, so the archive outgrows a small limit.
std::string Incompressible(size_t size) {
    std::string bytes(size, '\0');
    // A xorshift generator with a fixed start value, so the same size gives the same bytes on each
    // call. The start must not be zero: shifts and XORs of zero stay zero, and the output would
    // then compress very well.
    uint32_t state = 2463534242u;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Keeps the low eight bits of each 32-bit state as the next byte.
        c = static_cast<char>(state);
    }
    return bytes;
}

// The file the user chose to replace stays byte for byte when the export
// cannot be written whole, and keeps its mode when it is replaced.
TEST(SkillArchive, AFailedExportLeavesTheChosenFileWhole) {
    cvtest::TempHome home;
    const std::string skill = GetUserRootDir() + "/Skills/report";
    cvtest::WriteFile(skill + "/SKILL.md", "---\nname: report\n---\n");
    // 64 KiB that do not compress cannot fit under the 16 KiB limit set below, so writing the
    // archive has to fail partway.
    cvtest::WriteFile(skill + "/data.bin", Incompressible(64 * 1024));
    cvtest::TempDir out;
    const std::string zip = out.Sub("report-skill.zip");
    cvtest::WriteFile(zip, "old archive");
    // An unusual mode, so that a replacement created with default permissions would show up in the
    // check after the second export.
    ASSERT_EQ(::chmod(zip.c_str(), 0640), 0);

    std::string error;
    // Starts as true so that the check below passes only if the export really returned false.
    bool exported = true;
    {
        // The limit lasts for this block alone. It has to be gone before the second export, which
        // writes the same 64 KiB and must succeed.
        cvtest::FileSizeLimit limit(16 * 1024);
        ASSERT_TRUE(limit.Set());
        exported = ProjectManager::ExportSkillToZip(skill + "/SKILL.md", zip, error);
    }
    EXPECT_FALSE(exported);
    EXPECT_EQ(error, "Finalizing the .zip file failed.");
    EXPECT_EQ(cvtest::ReadFile(zip), "old archive");
    // Nothing but the chosen file may remain, so a partly written archive under another name would
    // be caught here.
    EXPECT_EQ(cvtest::ListDir(out.Path()), std::vector<std::string>{"report-skill.zip"});

    ASSERT_TRUE(ProjectManager::ExportSkillToZip(skill + "/SKILL.md", zip, error)) << error;
    EXPECT_EQ(ZipNames(zip), (std::vector<std::string>{"report/SKILL.md", "report/data.bin"}));
    struct stat st {};
    ASSERT_EQ(::stat(zip.c_str(), &st), 0);
    // The mask 07777 covers the set-id and sticky bits besides the permissions, so the whole mode
    // has to match 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(cvtest::ListDir(out.Path()), std::vector<std::string>{"report-skill.zip"});

    // The parent folder does not exist; the export reports the full path and does not create the
    // folder.
    const std::string nowhere = out.Sub("missing/report.zip");
    EXPECT_FALSE(ProjectManager::ExportSkillToZip(skill + "/SKILL.md", nowhere, error));
    EXPECT_EQ(error, "Could not create the .zip file: " + nowhere);
    EXPECT_FALSE(cvtest::Exists(nowhere));
}

TEST(SkillArchive, UnsafeOrAmbiguousArchivesLeaveNothing) {
    cvtest::TempDir dir;
    // Each case pairs the entries to write with the exact error expected. A name ending in a
    // slash, such as "only/", is written by WriteZip as a folder entry, which gives an archive
    // without files.
    const std::pair<std::vector<std::pair<std::string, std::string>>, std::string> cases[] = {
        {{{"../evil.txt", "x"}}, "The archive contains an unsafe entry name: ../evil.txt"},
        {{{"a//b", "x"}}, "The archive contains an unsafe entry name: a//b"},
        {{{"a/SKILL.md", "x"}, {"b/SKILL.md", "y"}},
         "The archive does not contain exactly one Skill (no SKILL.md at the root or in a single top-level "
         "folder)."},
        {{{"only/", ""}}, "The archive contains no files."},
    };
    int n = 0;
    for (const auto& [entries, message] : cases) {
        const std::string zip = dir.Sub("case" + std::to_string(n++) + ".zip");
        WriteZip(zip, entries);
        std::string temp, folder, error;
        EXPECT_FALSE(ProjectManager::ImportSkillZip(zip, temp, folder, error));
        EXPECT_EQ(error, message);
        // An empty temp tells the caller that there is no folder to remove after a failure.
        EXPECT_TRUE(temp.empty());
    }
    // With SKILL.md at the root there is no top-level folder to take a name from, so the folder is
    // called after the archive: root.zip gives root, although the contract says r.
    const std::string rootSkill = dir.Sub("root.zip");
    WriteZip(rootSkill, {{"SKILL.md", "---\nname: r\n---\n"}});
    std::string temp, folder, error;
    ASSERT_TRUE(ProjectManager::ImportSkillZip(rootSkill, temp, folder, error)) << error;
    EXPECT_EQ(folder, temp + "/root");
    cvtest::RemoveTree(temp);
}

// A Skill at the archive's root whose contract names nothing is imported
// under the archive's name, never the temporary folder's random one.
TEST(SkillArchive, ARootSkillWithoutANameTakesTheArchivesName) {
    cvtest::TempHome home;
    cvtest::TempDir dir;
    // The archive name is turned into a Skill name: "Hello Notes" becomes hello-notes. "___"
    // leaves no usable characters, so the fallback name skill is used.
    const std::pair<const char*, const char*> cases[] = {
        {"Hello Notes.zip", "hello-notes"},
        {"___.zip", "skill"},
    };
    for (const auto& [file, name] : cases) {
        SCOPED_TRACE(file);
        const std::string zip = dir.Sub(file);
        // The contract is plain text without front matter, so it offers no name of its own.
        WriteZip(zip, {{"SKILL.md", "hello"}, {"scripts/run.py", "print(1)"}});
        std::string temp, folder, error;
        ASSERT_TRUE(ProjectManager::ImportSkillZip(zip, temp, folder, error)) << error;
        EXPECT_EQ(folder, temp + "/" + name);
        EXPECT_EQ(cvtest::ReadFile(folder + "/scripts/run.py"), "print(1)");
        SkillImportPreview preview;
        ASSERT_TRUE(ProjectManager::ValidateSkillFolder(folder, preview, error)) << error;
        EXPECT_EQ(preview.name, name);
        ProjectWorkflowInfo imported;
        ASSERT_TRUE(ProjectManager::ImportSkillFolder(folder, imported, error)) << error;
        // The cases share one home, but their names differ, so neither import needs a numbered
        // suffix.
        EXPECT_EQ(imported.path, GetUserRootDir() + "/Skills/" + name + "/SKILL.md");
        EXPECT_EQ(ReadFrontmatterField(cvtest::ReadFile(imported.path), "name", 0), name);
        cvtest::RemoveTree(temp);
    }
}

// The archives of tests/projects/make_skill_zips.py, written into `dir`.
void MakeZips(const std::string& dir, const std::vector<std::string>& names = {}) {
    std::vector<std::string> args{std::string(CV_SOURCE_DIR) + "/tests/projects/make_skill_zips.py", dir};
    args.insert(args.end(), names.begin(), names.end());
    // The small wrapper drops its own first argument, so the generator finds its path in argv[0]
    // and the folder in argv[1], as if started directly. The run name __main__ makes a main guard
    // in the script fire.
    const cvtest::PythonRun run = cvtest::RunPython(
        "import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')\n",
        args);
    ASSERT_EQ(run.status, 0) << run.output;
}

// Runs a command given as separate arguments, so no shell splits or expands the paths, and returns
// its exit code and both output streams.
cvtest::ChildOutput RunTool(std::vector<std::string> argv) {
    platform::SpawnOptions options;
    options.argv = std::move(argv);
    return cvtest::RunCollectingOutput(options, std::chrono::seconds(60));
}

// TMPDIR pointed at a folder of the test while alive.
class TempDirEnv {
public:
    explicit TempDirEnv(const std::string& dir) {
        // The old value is copied into a string at once, because the pointer from getenv may no
        // longer be valid after setenv.
        if (const char* old = std::getenv("TMPDIR")) m_old = old, m_had = true;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TempDirEnv() {
        if (m_had)
            ::setenv("TMPDIR", m_old.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    // Tells a variable that was not set from one set to an empty string; the first has to be unset
    // again, not set to nothing.
    bool m_had = false;
    std::string m_old;
};

// Every message the toolkit logs while alive (in the window, an error
// message would open its own popup).
class LogCounter : public wxLog {
public:
    LogCounter() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~LogCounter() override { wxLog::SetActiveTarget(m_previous); }
    std::vector<std::string> messages;

protected:
    // Overriding the record step captures the bare message, before the base class would add a time
    // stamp and pass it on for display.
    void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override {
        messages.push_back(message.utf8_string());
    }

private:
    wxLog* m_previous;
};

// Lists the folders an import made in dir, known by their CvSkillImport- prefix; other entries are
// ignored.
std::vector<std::string> ExtractionFolders(const std::string& dir) {
    std::vector<std::string> left;
    for (const std::string& name : cvtest::ListDir(dir))
        if (name.rfind("CvSkillImport-", 0) == 0) left.push_back(name);
    return left;
}

// Hostile and damaged archives, each made by the generator script: the
// exact sentence, nothing written outside, no extraction folder left.
TEST(SkillArchive, HostileAndDamagedArchivesAreRefused) {
    cvtest::TempDir zips;
    MakeZips(zips.Path());
    cvtest::TempDir tmp;
    TempDirEnv env(tmp.Path());
    // The dotdot archive names ../evil.txt. From an extraction folder directly below tmp that
    // would resolve to this very file, so an escaped write would overwrite the sentinel.
    cvtest::WriteFile(tmp.Sub("evil.txt"), "sentinel");
    const std::string unsafe = "The archive contains an unsafe entry name: ";
    // Two literals need care. The control case is split after \x01 because the b would otherwise
    // be read as a further hex digit. The nul case gives the length 10 (report/ is 7, then a, NUL,
    // b), since a plain C string would end at the NUL. The folders-400 archive stays within the
    // folder limit and fails only for having no files.
    const std::pair<const char*, std::string> cases[] = {
        {"dotdot", unsafe + "../evil.txt"},
        {"absolute", unsafe + "/abs"},
        {"drive", unsafe + "C:/x"},
        {"empty-part", unsafe + "a//b"},
        {"control", unsafe + "report/a\x01"
                             "b"},
        {"nul", unsafe + std::string("report/a\0b", 10)},
        {"link", unsafe + "report/passwd"},
        {"files-401", "The archive has more than 400 files; this does not look like a Skill."},
        {"folders-401", "The archive has more than 400 folders; this does not look like a Skill."},
        {"folders-400", "The archive contains no files."},
        {"folders-only", "The archive contains no files."},
        {"bomb", "The archive expands past 64 MB; this does not look like a Skill."},
        {"two-skills",
         "The archive does not contain exactly one Skill (no SKILL.md at the root or in a single top-level "
         "folder)."},
        {"bad-crc", "The archive entry is damaged and could not be extracted: report/SKILL.md"},
    };
    for (const auto& [name, message] : cases) {
        std::string temp, folder, error;
        // A new counter for each case, so messages logged by one archive are not charged to the
        // next.
        LogCounter log;
        EXPECT_FALSE(
            ProjectManager::ImportSkillZip(zips.Sub(std::string(name) + ".zip"), temp, folder, error))
            << name;
        EXPECT_EQ(error, message) << name;
        // A refusal must reach the caller through error alone; a message logged by the zip classes
        // as well would reach the user a second time.
        EXPECT_EQ(log.messages, std::vector<std::string>{}) << name;
        EXPECT_TRUE(temp.empty()) << name;
        EXPECT_EQ(ExtractionFolders(tmp.Path()), std::vector<std::string>{}) << name;
    }
    EXPECT_EQ(cvtest::ReadFile(tmp.Sub("evil.txt")), "sentinel");
    // Looks at the whole folder, not just the known prefix, so stray files under other names would
    // be found too.
    EXPECT_EQ(cvtest::ListDir(tmp.Path()), std::vector<std::string>{"evil.txt"});
}

TEST(SkillArchive, ArchivesThatHoldOneSkill) {
    cvtest::TempDir zips;
    MakeZips(zips.Path(), {"with-folders", "utf8-unflagged", "cp437-unflagged"});
    cvtest::TempDir tmp;
    TempDirEnv env(tmp.Path());
    const std::pair<const char*, std::string> cases[] = {
        {"with-folders", "report"},
        {"utf8-unflagged", "caf\xC3\xA9"},
        // A name in another code page keeps its place, its odd byte shown as U+FFFD.
        {"cp437-unflagged", "caf\xEF\xBF\xBD"},
    };
    for (const auto& [name, folderName] : cases) {
        std::string temp, folder, error;
        ASSERT_TRUE(ProjectManager::ImportSkillZip(zips.Sub(std::string(name) + ".zip"), temp, folder, error))
            << name << ": " << error;
        // The folder lies directly below the redirected TMPDIR, which also shows that the override
        // took effect.
        EXPECT_EQ(temp.rfind(tmp.Path() + "/CvSkillImport-", 0), 0u) << temp;
        struct stat st {};
        ASSERT_EQ(::stat(temp.c_str(), &st), 0);
        // Only the owner may enter the extraction folder, which matters in a temporary directory
        // shared with other users.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(folder, temp + "/" + folderName) << name;
        // The first 17 characters are the opening fence (4) and the name line (13), enough to show
        // that the contract was unpacked under the expected folder.
        EXPECT_EQ(cvtest::ReadFile(folder + "/SKILL.md").substr(0, 17), "---\nname: report\n") << name;
        cvtest::RemoveTree(temp);
    }
}

// The export read back by Info-ZIP and by Python: order, integrity, the
// UTF-8 flag of a non-ASCII name, and the same bytes after a re-import.
TEST(SkillArchive, ExportReadsBackWithOtherTools) {
    cvtest::TempHome home;
    const std::string skill = GetUserRootDir() + "/Skills/report";
    cvtest::WriteFile(skill + "/SKILL.md", "---\nname: report\ndescription: d\n---\n");
    cvtest::WriteFile(skill + "/scripts/run.py", "print(1)\n");
    cvtest::WriteFile(skill + "/scripts/\xC3\xA9t\xC3\xA9.txt", Incompressible(100000));
    cvtest::TempDir out;
    const std::string zip = out.Sub("report-skill.zip");
    std::string error;
    ASSERT_TRUE(ProjectManager::ExportSkillToZip(skill + "/SKILL.md", zip, error)) << error;

    const cvtest::ChildOutput listed = RunTool({"unzip", "-Z1", zip});
    ASSERT_EQ(listed.exitCode, 0) << listed.stderrText;
    // The first two lines take 16 and 22 characters, 38 in all. The third name is not ASCII and is
    // left to the Python check, which does not depend on how unzip prints it.
    EXPECT_EQ(listed.stdoutText.substr(0, 38), "report/SKILL.md\nreport/scripts/run.py\n")
        << listed.stdoutText;
    // The -t option unpacks each entry in memory and compares its checksum; an exit code of 0
    // means all of them matched.
    const cvtest::ChildOutput tested = RunTool({"unzip", "-t", zip});
    EXPECT_EQ(tested.exitCode, 0) << tested.stdoutText;

    // name, UTF-8 flag, SHA-256 of the entry and of the file it came from.
    const std::string script =
        "import hashlib, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    for i in z.infolist():\n"
        "        src = open(sys.argv[2] + '/' + i.filename, 'rb').read()\n"
        "        print(i.filename, i.flag_bits & 0x800 != 0,\n"
        "              hashlib.sha256(z.read(i)).hexdigest() == hashlib.sha256(src).hexdigest())\n";
    // Entry names begin with report/, so joining them to the Skills folder gives the source files.
    // Bit 0x800 marks a name as UTF-8 and is expected only on the accented one; the last column
    // says that the content hashes agree.
    EXPECT_EQ(cvtest::PythonOutput(script, {zip, GetUserRootDir() + "/Skills"}),
              "report/SKILL.md False True\nreport/scripts/run.py False True\n"
              "report/scripts/\xC3\xA9t\xC3\xA9.txt True True\n");

    std::string temp, folder;
    ASSERT_TRUE(ProjectManager::ImportSkillZip(zip, temp, folder, error)) << error;
    ProjectWorkflowInfo imported;
    ASSERT_TRUE(ProjectManager::ImportSkillFolder(folder, imported, error)) << error;
    cvtest::RemoveTree(temp);
    const std::string copy = GetUserRootDir() + "/Skills/report-2";
    const std::string hashes =
        "import hashlib, os, sys\n"
        "for root, dirs, files in sorted(os.walk(sys.argv[1])):\n"
        "    for f in sorted(files):\n"
        "        p = os.path.join(root, f)\n"
        "        print(os.path.relpath(p, sys.argv[1]), hashlib.sha256(open(p, 'rb').read()).hexdigest())\n";
    // SKILL.md differs by its name line only.
    const std::string scripts = cvtest::PythonOutput(hashes, {skill + "/scripts"});
    // Makes sure the listing holds a real file; two empty outputs would also compare equal in the
    // next check.
    EXPECT_EQ(scripts.substr(0, 7), "run.py ");
    EXPECT_EQ(cvtest::PythonOutput(hashes, {copy + "/scripts"}), scripts);
    EXPECT_EQ(ReadFrontmatterField(cvtest::ReadFile(copy + "/SKILL.md"), "name", 0), "report-2");

    // Too many files: the destination the user chose stays byte for byte.
    for (int i = 0; i < 500; ++i) cvtest::WriteFile(skill + "/many/f" + std::to_string(i), "");
    const std::string before = cvtest::ReadFile(zip);
    EXPECT_FALSE(ProjectManager::ExportSkillToZip(skill + "/SKILL.md", zip, error));
    EXPECT_EQ(error, "Skill folder has more than 400 files; this does not look like a Skill folder.");
    EXPECT_EQ(cvtest::ReadFile(zip), before);
    EXPECT_EQ(cvtest::ListDir(out.Path()), std::vector<std::string>{"report-skill.zip"});
}

// Import and export open each file the walk listed without following a
// link, so one swapped in after the listing is not read (nor a FIFO waited on).
TEST(SkillArchive, SourcesOpenOnlyAsPlainFiles) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("plain"), "x");
    // The link's target is a readable plain file, so a refusal can only be due to the link itself.
    ASSERT_EQ(::symlink(dir.Sub("plain").c_str(), dir.Sub("link").c_str()), 0);
    // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo(dir.Sub("fifo").c_str(), 0600), 0);
    cvtest::MakeDirs(dir.Sub("folder"));
    EXPECT_TRUE(OpenSkillSourceFile(dir.Sub("plain")));
    for (const char* name : {"link", "fifo", "folder", "missing"})
        EXPECT_FALSE(OpenSkillSourceFile(dir.Sub(name))) << name;
}

// An import of 200 files, one of which cannot be written (it is larger than
// a file-size limit set in a child process), leaves the Skills as they were
// and no staging folder.
TEST(SkillArchive, AFailedImportLeavesNoHalfSkill) {
    cvtest::TempHome home;
    cvtest::TempDir source;
    const std::string skill = source.Sub("report");
    cvtest::WriteFile(skill + "/SKILL.md", "---\nname: report\n---\n");
    for (int i = 0; i < 198; ++i) cvtest::WriteFile(skill + "/f" + std::to_string(i), "x");
    // SKILL.md, 198 small files and this one make 200. At 64 KiB it is the only file over the
    // child's 16 KiB limit.
    cvtest::WriteFile(skill + "/big.bin", std::string(64 * 1024, 'b'));
    const std::string skills = GetUserRootDir() + "/Skills";
    cvtest::WriteFile(skills + "/report/SKILL.md", "---\nname: report\n---\nkeep\n");
    // Taken before the failed import, as the reference for the listing compared afterwards.
    const auto before = ProjectManager::ListSkills();

    // The limit applies to a whole process, so a child takes it on and the parent can still write
    // large files afterwards.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cvtest::FileSizeLimit limit(16 * 1024);
        ProjectWorkflowInfo imported;
        std::string error;
        // The exit code carries the result: 0 for an import that wrongly succeeded, 3 for the
        // expected copy error, 4 for anything else, including a limit that could not be set.
        // Leaving through _exit skips destructors and exit handlers, so the child does not remove
        // the temporary folders the parent still needs.
        const bool ok = limit.Set() && ProjectManager::ImportSkillFolder(skill, imported, error);
        ::_exit(ok ? 0 : error.rfind("Could not copy file: ", 0) == 0 ? 3 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal, such as SIGXFSZ for passing the size limit, has no exit code to
    // read, so this must hold first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    const auto after = ProjectManager::ListSkills();
    // Equal sizes are required before the loop, which uses one index for both lists.
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].path, before[i].path);
    // Compares the folder itself besides ListSkills, because a leftover staging folder might not
    // be listed as a Skill.
    EXPECT_EQ(cvtest::ListDir(skills), std::vector<std::string>{"report"});
    EXPECT_EQ(cvtest::ReadFile(skills + "/report/SKILL.md"), "---\nname: report\n---\nkeep\n");

    // The same import without the limit lands whole beside it.
    ProjectWorkflowInfo imported;
    std::string error;
    ASSERT_TRUE(ProjectManager::ImportSkillFolder(skill, imported, error)) << error;
    EXPECT_EQ(imported.path, skills + "/report-2/SKILL.md");
    EXPECT_EQ(cvtest::ListDir(skills), (std::vector<std::string>{"report", "report-2"}));
    // The Skill has no subfolders, so the number of directory entries equals the 200 files of the
    // source.
    EXPECT_EQ(cvtest::ListDir(skills + "/report-2").size(), 200u);
}

}  // namespace
