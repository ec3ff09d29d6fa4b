/*
 * Writes one Skill and one Demo project to disk and attaches a new conversation to the project, so
 * that prompt tests start from known names, texts and sizes. Tests then compare prompts made from
 * these files, with Portable removing the part of the paths that changes from run to run.
 * SetModificationTime fixes a file's times where a test depends on them.
 */
#include "tests/agent/prompt_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "app/app_folders.h"

namespace cvtest {

PromptFixture::PromptFixture() {
    // The member `home` is built before this body runs, so the root already lies in the private
    // home.
    userRoot = GetUserRootDir();
    const std::string skill = userRoot + "/Skills/weekly-report";
    MakeDirs(skill);
    skillMd = skill + "/SKILL.md";
    WriteFile(
        skillMd,
        "---\nname: Weekly report\ndescription: Builds the weekly sales report from the Orders sheet.\n---\n"
        "# Weekly report\n\n## Steps\n1. Read the orders.\n");

    projectRoot = userRoot + "/Projects/Demo";
    MakeDirs(projectRoot + "/Sources");
    MakeDirs(projectRoot + "/Workflows/monthly-close");
    MakeDirs(projectRoot + "/Outputs");
    WriteFile(projectRoot + "/project.json",
              "{\n  \"version\" : 1,\n  \"id\" : \"demo\",\n  \"name\" : \"Demo\",\n  \"root_path\" : \"" +
                  projectRoot + "\"\n}");
    // No final line feed: the prompt adds one before the end marker.
    WriteFile(projectRoot + "/PROJECT.md", "# Demo\n\nAnswer in British English.\nCite the source file.");
    WriteFile(projectRoot + "/Sources/orders.csv", "date,customer,amount\n2026-05-01,Acme,1250.00\n");
    // 1536 bytes are 1.5 times 1024, which the prompt shows as 1.5 KB.
    WriteFile(projectRoot + "/Sources/terms.md", std::string(1536, 't'));
    WriteFile(projectRoot + "/Workflows/monthly-close/WORKFLOW.md", "# Monthly close\n\n1. Reconcile.\n");
    WriteFile(projectRoot + "/Workflows/monthly-close/reconcile.py", "print('ok')\n");

    history = std::make_unique<ChatHistory>();
    history->SetProject("demo", "Demo", projectRoot);
}

std::string PromptFixture::Portable(const std::string& text) const {
    std::string out = text;
    const std::string& from = home.Path();
    const std::string to = "/home/tester";
    size_t at = 0;
    while ((at = out.find(from, at)) != std::string::npos) {
        out.replace(at, from.size(), to);
        // Goes on behind the inserted path, so the replacement is not searched itself.
        at += to.size();
    }
    return out;
}

void SetModificationTime(const std::string& path, long long seconds, long nanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = nanoseconds;
    // The first entry is the access time and the second the modification time; both get the same
    // value.
    times[1] = times[0];
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace cvtest
