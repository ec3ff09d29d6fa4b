// The Skills and project text of the agent prompts: its 2-second snapshot on
// an injected clock, the folders listed once per snapshot, the sections'
// lists and limits, and the strip's counts.

#include <gtest/gtest.h>

#include <map>

#include "agent/project_context_cache.h"
#include "app/path_helpers.h"
#include "tests/agent/prompt_fixture.h"
#include "tests/support/python_run.h"

namespace {

// The cache asks for the conversation at each use, as the window's does.
CurrentHistory Current(const std::unique_ptr<ChatHistory>& history) {
    // The lambda refers to the caller's unique_ptr itself, not to the object it holds now, so that
    // pointer must outlive the cache built from it.
    return CurrentHistory([&history] { return history.get(); });
}

// The real listings, each call counted.
struct CountedListings {
    // Keyed by the listing's short name. Reading a name that was never counted adds it with 0, so
    // a listing that was not called fails an expected 1.
    std::map<std::string, int> calls;
    // Each function counts its call under its own key and then hands it on unchanged. They capture
    // `this`, so the struct must stay in place and outlive the cache. `real` is captured by value
    // because the local is gone once Make returns.
    ProjectListings Make() {
        const ProjectListings real = ProjectListings::FromProjectManager();
        ProjectListings l;
        l.listSkills = [this, real](size_t n) {
            ++calls["skills"];
            return real.listSkills(n);
        };
        l.listSkillScripts = [this, real](size_t n) {
            ++calls["skillScripts"];
            return real.listSkillScripts(n);
        };
        l.listSources = [this, real](const std::string& r, size_t n) {
            ++calls["sources"];
            return real.listSources(r, n);
        };
        l.listWorkflows = [this, real](const std::string& r, size_t n) {
            ++calls["workflows"];
            return real.listWorkflows(r, n);
        };
        l.listWorkflowScripts = [this, real](const std::string& r, size_t n) {
            ++calls["workflowScripts"];
            return real.listWorkflowScripts(r, n);
        };
        // The two strings are outputs, passed on by reference so that what the real loader writes
        // reaches the cache.
        l.loadProjectMd = [this, real](const std::string& r, std::string& t, std::string& note) {
            ++calls["projectMd"];
            return real.loadProjectMd(r, t, note);
        };
        return l;
    }
};

struct FakeClock {
    // In nanoseconds, so the start is 5 s and a step of 2000000000 is the 2 s of the snapshot.
    int64_t now = 5000000000;
    ProjectContextCache::Clock Fn() {
        // Reads `now` at each call, so a test moves the cache's time by changing the field. The
        // clock must outlive the cache.
        return [this] { return now; };
    }
};

// The call counts tell the two kinds of work apart: a snapshot lists the folders again, while
// PROJECT.md is loaded again only when the new snapshot differs from the old one.
TEST(ProjectContextCache, SnapshotHoldsTwoSecondsAndFoldersAreListedOnce) {
    cvtest::PromptFixture fixture;
    FakeClock clock;
    CountedListings counted;
    ProjectContextCache cache(Current(fixture.history), clock.Fn(), counted.Make());

    const std::string first = cache.GetPromptContext();
    ASSERT_NE(first.find("Answer in British English.\nCite the source file.\n--- PROJECT.md END ---\n"),
              std::string::npos)
        << first;
    for (int i = 0; i < 9; ++i) {
        clock.now += 200000000;  // ten prompts within 1.8 s
        EXPECT_EQ(cache.GetPromptContext(), first);
    }
    // Ten prompts were asked for by now, so a count of 1 means that the first one did all the
    // listing.
    for (const char* listing :
         {"skills", "skillScripts", "sources", "workflows", "workflowScripts", "projectMd"})
        EXPECT_EQ(counted.calls[listing], 1) << listing;

    // An edit inside the 2 s stays unseen; once the snapshot is 2 s old the
    // new contract appears. The size changes, so the snapshot does too.
    cvtest::WriteFile(fixture.projectRoot + "/PROJECT.md", "# Demo\n\nAnswer in French, always.");
    // Set from the start time, not from the last prompt: the age runs from the first snapshot at 5
    // s, and the prompts served since have not prolonged it. This is one nanosecond short of the
    // limit.
    clock.now = 5000000000 + 1999999999;
    EXPECT_EQ(cache.GetPromptContext(), first);
    // An age of exactly 2 s already counts as old.
    clock.now = 5000000000 + 2000000000;
    const std::string second = cache.GetPromptContext();
    EXPECT_NE(second.find("Answer in French, always.\n--- PROJECT.md END ---\n"), std::string::npos);
    EXPECT_EQ(counted.calls["sources"], 2);
    EXPECT_EQ(counted.calls["projectMd"], 2);

    // A new snapshot that equals the old one keeps the text.
    clock.now += 2000000000;
    EXPECT_EQ(cache.GetPromptContext(), second);
    // The folders were listed a third time, yet the loader's count below stays at 2. The snapshot
    // was taken and compared, but the text was not built again.
    EXPECT_EQ(counted.calls["sources"], 3);
    EXPECT_EQ(counted.calls["projectMd"], 2);
}

// The clock stands still throughout, so each change seen here comes from the conversation's
// project and not from the age of the snapshot.
TEST(ProjectContextCache, AnotherProjectOrNoneIsSeenAtOnce) {
    cvtest::PromptFixture fixture;
    FakeClock clock;
    ProjectContextCache cache(Current(fixture.history), clock.Fn());
    EXPECT_NE(cache.GetPromptContext().find("  Name: Demo\n"), std::string::npos);

    const std::string other = fixture.userRoot + "/Projects/Other";
    // Only the Sources folder is made, empty and without a PROJECT.md beside it, which gives both
    // the "none attached yet" line and the loader's note.
    cvtest::MakeDirs(other + "/Sources");
    fixture.history->SetProject("other", "Other", other);
    const std::string switched = cache.GetPromptContext();
    EXPECT_NE(switched.find("  Name: Other\n"), std::string::npos);
    EXPECT_NE(switched.find("  Project sources: none attached yet.\n"), std::string::npos);
    // Missing PROJECT.md: the line and the loader's note.
    EXPECT_NE(switched.find("PROJECT.md was not loaded: PROJECT.md is missing.\n"), std::string::npos)
        << switched;
    // A blank contract: the line and the loader's status, no markers.
    cvtest::WriteFile(other + "/PROJECT.md", " \r\n\t\n");
    // The root is the same and no time has passed. The new name is what makes the cache look again
    // and find the PROJECT.md just written.
    fixture.history->SetProject("other", "Other (blank)", other);
    const std::string blank = cache.GetPromptContext();
    EXPECT_NE(blank.find("PROJECT.md was not loaded: PROJECT.md is blank.\n"), std::string::npos) << blank;
    EXPECT_EQ(blank.find("--- PROJECT.md START ---"), std::string::npos);

    // Empty values detach the project. Its section goes, but the Skills stay because they do not
    // belong to a project.
    fixture.history->SetProject("", "", "");
    const std::string detached = cache.GetPromptContext();
    EXPECT_EQ(detached.find("Active project:"), std::string::npos);
    EXPECT_NE(detached.find("Corvantis Skills"), std::string::npos);
}

TEST(ProjectContextCache, ProjectSectionLinesAndLists) {
    cvtest::PromptFixture fixture;
    ProjectContextCache cache(Current(fixture.history));
    const std::string text = cache.GetPromptContext();
    const std::string& root = fixture.projectRoot;
    const std::string expectedHead = "Active project:\n  Name: Demo\n  Root: " + root +
                                     "\n  PROJECT.md: " + root + "/PROJECT.md\n  Sources folder: " + root +
                                     "/Sources\n  Notes folder: " + root +
                                     "/Notes\n  Project Workflows folder: " + root + "/Workflows\n";
    EXPECT_NE(text.find(expectedHead), std::string::npos) << text;
    // The sizes follow from the fixture: orders.csv has a header of 21 bytes and a row of 24, so
    // 45 B, and terms.md has 1536 bytes, so 1.5 KB.
    EXPECT_NE(text.find("when needed):\n    - orders.csv (45 B)\n      " + root +
                        "/Sources/orders.csv\n"
                        "    - terms.md (1.5 KB)\n      " +
                        root + "/Sources/terms.md\n"),
              std::string::npos)
        << text;
    // A workflow is listed under its folder's name with .workflow.md added, while the path below
    // it names the real WORKFLOW.md.
    EXPECT_NE(text.find("    - monthly-close.workflow.md (31 B)\n      " + root +
                        "/Workflows/monthly-close/WORKFLOW.md\n"),
              std::string::npos);
    EXPECT_NE(
        text.find("    - reconcile.py (12 B)\n      " + root + "/Workflows/monthly-close/reconcile.py\n"),
        std::string::npos);
    // The search stops at the bracket, so the size of the Skill's file may change without breaking
    // this line.
    EXPECT_NE(text.find("    - weekly-report contract ("), std::string::npos);
    EXPECT_NE(text.find("      Description: Builds the weekly sales report from the Orders sheet.\n"),
              std::string::npos);
    // Covers the whole text, so no path in any section may contain a backslash.
    EXPECT_EQ(text.find('\\'), std::string::npos);
}

TEST(ProjectContextCache, NothingToListGivesNoText) {
    // A bare home instead of the fixture: no Skill is written and the conversation has no project,
    // which leaves both sections without content.
    cvtest::TempHome home;
    std::unique_ptr<ChatHistory> history = std::make_unique<ChatHistory>();
    ProjectContextCache cache(Current(history));
    EXPECT_EQ(cache.GetPromptContext(), "");

    // Helper scripts without Skills: header and rules, no Skills list.
    const std::string scripts = ProjectManager::SkillsFolder() + "/loose";
    cvtest::MakeDirs(scripts);
    cvtest::WriteFile(scripts + "/SKILL.md", "no frontmatter here\n");
    std::string text;
    // The section is built from the items passed in. The script's path and size are printed as
    // given here, not looked up in the folder made above.
    BuildSkillsPromptSection(text, {}, {{"tool.py", "/r/Skills/loose/tool.py", 10}});
    // With a start position of 0, rfind can match only at the beginning, so this checks that the
    // text opens with the header.
    EXPECT_EQ(
        text.rfind(
            "Corvantis Skills (cross-project; available even when no project is attached):\n  Folder: ", 0),
        0u);
    EXPECT_EQ(text.find("  Skills ("), std::string::npos);
    EXPECT_NE(
        text.find("  Skill Python helper scripts (run only after reading the matching Skill and only when "
                  "needed):\n    - tool.py (10 B)\n      /r/Skills/loose/tool.py\n"),
        std::string::npos);

    // A SKILL.md without a description gets no description line.
    text.clear();
    // The shown name drops .workflow.md, so loose.workflow.md becomes "loose contract". The
    // description is looked for in the file at the item's path, which has no frontmatter.
    BuildSkillsPromptSection(text, {{"loose.workflow.md", scripts + "/SKILL.md", 20}}, {});
    EXPECT_NE(text.find("    - loose contract (20 B)\n      SKILL.md: " + scripts + "/SKILL.md\n"),
              std::string::npos);
    EXPECT_EQ(text.find("Description:"), std::string::npos);
}

TEST(ProjectContextCache, ThirtyOfThirtyOneSkillsAndDescriptionsCutOnACharacter) {
    cvtest::TempHome home;
    const std::string skills = ProjectManager::SkillsFolder();
    for (int i = 0; i < 31; ++i) {
        char name[16];
        // The zero padding makes the order by name equal the order by number, so the Skill beyond
        // the limit of 30 is skill-30 and skill-00 comes first.
        std::snprintf(name, sizeof name, "skill-%02d", i);
        cvtest::MakeDirs(skills + "/" + name);
        std::string description = "plain";
        if (i == 0) {
            // 499 ASCII bytes, then three-byte characters: byte 500 falls
            // inside the first one.
            description = std::string(499, 'a');
            for (int k = 0; k < 34; ++k) description += "\xE2\x82\xAC";  // 600 + 1 bytes in all
        }
        cvtest::WriteFile(skills + "/" + name + "/SKILL.md",
                          "---\nname: " + std::string(name) + "\ndescription: " + description + "\n---\n");
    }
    std::unique_ptr<ChatHistory> history = std::make_unique<ChatHistory>();
    ProjectContextCache cache(Current(history));
    const std::string text = cache.GetPromptContext();
    EXPECT_NE(text.find("    - skill-29 contract"), std::string::npos);
    EXPECT_EQ(text.find("    - skill-30 contract"), std::string::npos);
    // Each listed Skill has one SKILL.md line, so counting those lines counts the Skills. The
    // search goes on one byte after each hit to avoid finding it again.
    size_t listed = 0;
    for (size_t at = text.find("      SKILL.md: "); at != std::string::npos;
         at = text.find("      SKILL.md: ", at + 1))
        ++listed;
    EXPECT_EQ(listed, 30u);

    const std::string marker = "      Description: ";
    // The first description in the text is that of skill-00, the long one.
    const size_t at = text.find(marker);
    ASSERT_NE(at, std::string::npos);
    // Takes what lies between the marker and the end of its line.
    const std::string value = text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
    // A cut at 500 bytes would keep one byte of a three-byte character, so the cut moves back to
    // the 499 bytes before it and the dots follow.
    EXPECT_EQ(value, std::string(499, 'a') + "...");
    // A repair that changes nothing shows that the whole prompt is valid UTF-8.
    EXPECT_EQ(RepairUtf8(text), text);
}

TEST(ProjectContextCache, CountsAreCachedPerRoot) {
    cvtest::PromptFixture fixture;
    FakeClock clock;
    CountedListings counted;
    ProjectContextCache cache(Current(fixture.history), clock.Fn(), counted.Make());

    // The fixture holds orders.csv and terms.md as sources, and one workflow with one script
    // beside it.
    const ProjectCounts counts = cache.Refresh(fixture.projectRoot);
    EXPECT_EQ(counts.sources, 2);
    EXPECT_EQ(counts.workflows, 1);
    EXPECT_EQ(counts.scripts, 1);
    clock.now += 1999999999;
    cvtest::WriteFile(fixture.projectRoot + "/Sources/late.txt", "x");
    // One nanosecond short of 2 s, so late.txt is not counted yet and the listing is not called
    // again.
    EXPECT_EQ(cache.Refresh(fixture.projectRoot).sources, 2);
    EXPECT_EQ(counted.calls["sources"], 1);

    // Another root counts at once; so does the first root after 2 s.
    const std::string other = fixture.userRoot + "/Projects/Other";
    cvtest::MakeDirs(other + "/Sources");
    EXPECT_EQ(cache.Refresh(other).sources, 0);
    EXPECT_EQ(counted.calls["sources"], 2);
    // The clock has not moved since the last check of this root. Counting the other root has
    // replaced its cached counts, so it is listed afresh and late.txt makes three.
    EXPECT_EQ(cache.Refresh(fixture.projectRoot).sources, 3);

    cvtest::WriteFile(fixture.projectRoot + "/Sources/later.txt", "x");
    // Drops the cached counts, so later.txt is seen although no time has passed.
    cache.Invalidate();
    EXPECT_EQ(cache.Refresh(fixture.projectRoot).sources, 4);
}

TEST(ProjectContextCache, FingerprintMatchesAnIndependentComputation) {
    cvtest::TempDir dir;
    std::vector<ProjectWorkflowInfo> items;
    const std::pair<const char*, long long> files[] = {{"a.txt", 1700000000}, {"b\xC3\xA9.csv", 1600000001}};
    for (const auto& [name, seconds] : files) {
        const std::string path = dir.Path() + "/" + name;
        // The file is as long as the size given to its item: 1700000000 % 97 is 19 and 1600000001
        // % 97 is 36.
        cvtest::WriteFile(path, std::string(static_cast<size_t>(seconds % 97), 'x'));
        // Must come after the write, which would set the time to the present again.
        cvtest::SetModificationTime(path, seconds, 123456789);
        items.push_back({name, path, static_cast<int64_t>(seconds % 97)});
    }
    items.push_back({"gone.py", dir.Path() + "/gone.py", -1});  // no file: time 0, size wraps

    std::string script;
    std::vector<std::string> args;
    script = cvtest::ReadFile(std::string(CV_SOURCE_DIR) + "/tests/agent/fingerprint_check.py");
    // The script receives three arguments for each item, in the order name, path, size.
    for (const ProjectWorkflowInfo& item : items) {
        args.push_back(item.name);
        args.push_back(item.path);
        args.push_back(std::to_string(item.size));
    }
    const uint64_t fingerprint = ProjectContextCache::Fingerprint(items);
    EXPECT_EQ(cvtest::PythonOutput(script, args), std::to_string(fingerprint) + "\n");

    // A touched file changes it.
    cvtest::SetModificationTime(items[0].path, 1700000000, 123456800);
    // Only the nanoseconds differ, by 11, so the fingerprint must use more than whole seconds.
    EXPECT_NE(ProjectContextCache::Fingerprint(items), fingerprint);
    // An item whose file does not exist still counts: a list with it differs from an empty list.
    EXPECT_NE(ProjectContextCache::Fingerprint({}), ProjectContextCache::Fingerprint({items[2]}));
}

TEST(ProjectContextCache, SizeTextsAndDisplayNames) {
    // The pairs sit on the borders: 1023 is the last size in bytes, 1024 the first in KB, and 1536
    // / 1024 gives 1.5. A negative size is shown as zero.
    const std::pair<int64_t, const char*> sizes[] = {{0, "0 B"},       {1023, "1023 B"},    {1024, "1.0 KB"},
                                                     {1536, "1.5 KB"}, {1048576, "1.0 MB"}, {-5, "0 B"}};
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(PromptSizeText(bytes), text) << bytes;

    // The name is the folder that holds SKILL.md, with either kind of slash. Where the path has no
    // such folder, the item's own name is used.
    const std::pair<ProjectWorkflowInfo, const char*> names[] = {
        {{"n", "/u/Skills/my-skill/SKILL.md", 0}, "my-skill"},
        {{"n", "my-skill\\SKILL.md", 0}, "my-skill"},
        {{"n", "SKILL.md", 0}, "n"},
        {{"n", "/SKILL.md", 0}, "n"}};
    for (const auto& [item, text] : names) EXPECT_EQ(MakeDisplayRelativePath(item), text) << item.path;
}

}  // namespace
