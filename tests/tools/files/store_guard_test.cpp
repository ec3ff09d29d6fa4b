// The application's key and connection stores stay out of every reading
// tool, whatever path leads to them.

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"
#include "tools/files/file_inspection_bodies.h"
#include "tools/files/file_inspection_tools.h"
#include "tools/core/tool_format.h"
#include "tools/files/grep_executor.h"
#include "tools/files/grep_search.h"
#include "tools/files/store_guard.h"

namespace {

// One marker for each store file that SetUp writes, so a leak can be traced to its source. Three
// of them begin with "sk-", the text the grep tests look for, and would turn up if those files
// were read.
const char* const kSecrets[] = {"sk-SECRET-4711", "sk-BACKUP-0815", "sk-TEMP-1234", "KEYBYTES-99",
                                "ep-ENDPOINT-5"};

// Two folders for each test: data holds the stores beside one ordinary file, and work, the working
// folder, holds an ordinary file and three links into data. The links are made after their targets
// because a hard link needs an existing file.
class StoreGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        data = dir.Sub("data");
        work = dir.Sub("work");
        cvtest::MakeDirs(work);
        cvtest::WriteFile(data + "/secrets.json", "{\"openai\":{\"key\":\"sk-SECRET-4711\"}}\n");
        cvtest::WriteFile(data + "/endpoints.json", "{\"x\":\"ep-ENDPOINT-5\"}\n");
        cvtest::WriteFile(data + "/secrets.json.unreadable-20260101-000000.bak", "sk-BACKUP-0815\n");
        cvtest::WriteFile(data + "/.corvantis-42-7-0.tmp", "sk-TEMP-1234\n");
        cvtest::WriteFile(data + "/keys/secrets.key", "KEYBYTES-99\n");
        // An ordinary file right beside the stores, with the searched text in it. It shows that
        // the neighbours of a store stay readable.
        cvtest::WriteFile(data + "/readme.txt", "sk- prefixes are shown here\n");
        cvtest::WriteFile(work + "/plain.txt", "sk- plain\n");
        ASSERT_EQ(::symlink((data + "/secrets.json").c_str(), (work + "/notes.txt").c_str()), 0);
        // A hard link has a name of its own and no path back to the store, so resolving links
        // cannot reveal it; the file's identity has to be compared.
        ASSERT_EQ(::link((data + "/secrets.json").c_str(), (work + "/copy.txt").c_str()), 0);
        ASSERT_EQ(::symlink((data + "/keys").c_str(), (work + "/keylink").c_str()), 0);
        context.workingDir = work;
        // Only the two live files are named. The backup and the temporary file in the same folder
        // are not listed, yet the tests expect them to be refused as well.
        context.protectedStoreFiles = {data + "/secrets.json", data + "/endpoints.json"};
        context.protectedStoreFolders = {data + "/keys"};
    }

    // Looks through all three texts of a result, since an error or detail that quotes file content
    // would leak as much as the body. It uses EXPECT, so one leak does not hide the next.
    static void ExpectNoSecret(const ToolRunResult& result, const std::string& what) {
        for (const char* secret : kSecrets) {
            EXPECT_EQ(result.body.find(secret), std::string::npos) << what;
            EXPECT_EQ(result.error.find(secret), std::string::npos) << what;
            EXPECT_EQ(result.detail.find(secret), std::string::npos) << what;
        }
    }

    cvtest::TempDir dir;
    std::string data, work;
    ToolContext context;
};

ToolInvocation Call(const std::string& name, const std::string& args) {
    ToolInvocation call;
    call.name = name;
    call.args = args;
    // The tests skip the parsing of a model's call, so the mark that it parsed well is set by
    // hand.
    call.valid = true;
    return call;
}

}  // namespace

TEST_F(StoreGuardTest, EveryRoadToAStoreIsRefused) {
    const std::string targets[] = {
        data + "/secrets.json",
        "../data/secrets.json",
        "notes.txt",  // a link
        "copy.txt",   // a hard link
        data + "/./keys/../secrets.json",
        data + "/endpoints.json",
        data + "/secrets.json.unreadable-20260101-000000.bak",
        data + "/.corvantis-42-7-0.tmp",
        data + "/keys/secrets.key",
        "keylink/secrets.key",
    };
    for (const std::string& target : targets) {
        // The three readers share one signature but want different arguments: read takes the path
        // alone, the others a line count or a line range before it.
        struct Run {
            const char* tool;
            DispatchOutcome (*execute)(const ToolInvocation&, const ToolContext&, const DispatchDeps&);
            std::string args;
        } runs[] = {
            {"read", ExecuteReadTool, target},
            {"read_head", ExecuteReadHeadTool, "5 " + target},
            {"read_range", ExecuteReadRangeTool, "1:1 " + target},
        };
        for (const Run& run : runs) {
            const DispatchOutcome outcome = run.execute(Call(run.tool, run.args), context, DispatchDeps());
            EXPECT_EQ(outcome.result.chips, std::vector<std::string>{"blocked"}) << run.tool << " " << target;
            // The expected text is built from the tool's name alone, so every target must give the
            // same refusal, whichever store lies behind it.
            EXPECT_EQ(outcome.result.error, StoreGuardRefusal(run.tool)) << run.tool << " " << target;
            EXPECT_TRUE(outcome.result.body.empty());
            ExpectNoSecret(outcome.result, std::string(run.tool) + " " + target);
        }
        // The bodies refuse on their own too, on the opened descriptor.
        EXPECT_EQ(RunReadTool(target, context).chips.front(), "blocked") << target;

        wxEvtHandler owner;
        GrepExecutor grep(&owner, std::weak_ptr<bool>());
        const DispatchOutcome outcome = ExecuteGrepToolWith(Call("grep", "sk- " + target), context, &grep);
        EXPECT_EQ(outcome.status, DispatchStatus::Error) << target;
        EXPECT_EQ(outcome.result.chips, std::vector<std::string>{"blocked"}) << target;
        // The refusal has to come before any search is started; a busy executor would mean that
        // the file was already being searched.
        EXPECT_FALSE(grep.Busy());
    }
    // The guard blocks the stores only.
    const DispatchOutcome plain = ExecuteReadTool(Call("read", "plain.txt"), context, DispatchDeps());
    EXPECT_EQ(plain.result.body, "sk- plain\n");
    EXPECT_TRUE(plain.result.error.empty());
}

TEST_F(StoreGuardTest, GrepOfAFolderNeverReportsStoreLines) {
    std::atomic<bool> cancel{false};
    // The stores are met in three ways: directly in their folder, from the parent above both
    // folders, and through the links in work.
    for (const std::string& folder : {data, dir.Path(), work}) {
        // Two lines of context are asked for, because a store line could also slip out as the
        // neighbour of a match.
        const GrepOutcome result = RunGrepSearch("sk-", folder, 2, context, cancel, SteadyNowNs());
        for (const char* secret : kSecrets) {
            EXPECT_EQ(result.body.find(secret), std::string::npos) << folder << "\n" << result.body;
        }
        // Passing over a store inside a searched folder is not a failure of the search.
        EXPECT_TRUE(result.error.empty()) << result.error;
    }
    const GrepOutcome result = RunGrepSearch("sk-", data, 0, context, cancel, SteadyNowNs());
    EXPECT_NE(result.body.find("readme.txt:1: sk- prefixes"), std::string::npos) << result.body;
    // The body says that stores were left out, so missing matches are not taken for a full search.
    EXPECT_NE(result.body.find("Corvantis key or connection stores (never read)"), std::string::npos)
        << result.body;
    // When the search starts in a store folder nothing ordinary is left to report, so the whole
    // call is blocked.
    EXPECT_EQ(RunGrepSearch("KEYBYTES", data + "/keys", 0, context, cancel, SteadyNowNs()).chips.front(),
              "blocked");
}

TEST_F(StoreGuardTest, WithoutStoresInTheContextNothingIsBlocked) {
    // No protected files or folders are set here, and the guard has no built-in list to fall back
    // on: the same path that the full context refuses is free.
    ToolContext bare;
    bare.workingDir = work;
    const StoreGuard guard(bare);
    EXPECT_FALSE(guard.Protects(data + "/secrets.json"));
    EXPECT_TRUE(StoreGuard(context).Protects(work + "/copy.txt"));
    EXPECT_FALSE(StoreGuard(context).Protects(work + "/plain.txt"));
    // A path with no file behind it is not protected, so the tool can go on to its own error about
    // a missing file.
    EXPECT_FALSE(StoreGuard(context).Protects(work + "/missing"));
}
