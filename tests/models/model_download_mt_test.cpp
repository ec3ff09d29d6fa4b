// DownloadThread against the stand-in hub: redirects, sizes, bodies that are
// not models, short and slow bodies, cancel, a window that goes away, and
// the final move that must never leave a partial file under the real name.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"
#include "tests/models/download_test_support.h"

namespace cvtest {
namespace {

// Adds names to the hub fixture: the destination in m_dir, and the start of the temporary file's
// name beside it.
class DownloadThreadTest : public HubTestBase {
protected:
    std::string Dest(const std::string& name = "model.gguf") const { return m_dir + "/" + name; }
    // The process number is part of the name. What follows the last dot varies from download to
    // download, so tests compare the start alone.
    static std::string TempPrefix(const std::string& dest) {
        return dest + ".download." + std::to_string(static_cast<long long>(::getpid())) + ".";
    }
};

// Eight redirects are the most that are followed. RedirectFailures checks that a ninth is refused.
TEST_F(DownloadThreadTest, EightRedirectsDeliverTheExactFile) {
    const uint64_t size = 64ull << 20;
    // The block is as long as the file, so file.block holds the whole 64 MiB and can be written
    // out as the reference copy.
    HubFile file = PatternFile(size, "GGUF", static_cast<size_t>(size));
    const std::string source = m_home->Sub("source.gguf");
    // Must come before the move into the hub, which gives the block away.
    WriteFile(source, file.block);
    s_hub->AddFile("/o/r/resolve/main/big.gguf", std::move(file));
    const std::string first = s_hub->AddRedirectChain("eight", 8, "/o/r/resolve/main/big.gguf");

    DownloadRun run;
    const std::string dest = Dest();
    const DownloadEvent end = run.RunToEnd(first, dest);
    ASSERT_EQ(end.type, EVT_MODEL_DOWNLOAD_DONE) << end.text;
    EXPECT_EQ(end.text, dest);
    EXPECT_EQ(end.requestId, 7);
    std::string error;
    // Compares the files with an outside program, byte for byte, without loading them into the
    // test.
    EXPECT_TRUE(RunProgram({"cmp", source, dest}, &error)) << error;
    EXPECT_EQ(Listing(), std::vector<std::string>{"model.gguf"});  // no temporary file left
    // The finished file can be read and written by its owner alone.
    EXPECT_EQ(ModeOf(dest), 0600);

    // curl, following the same chain, reads the same bytes; the catalogue's
    // link form names the same file on the configured hub.
    const std::string viaCurl = m_home->Sub("curl.gguf");
    // The same limit of eight redirects, and the hub's own certificate authority, which curl would
    // not know otherwise.
    EXPECT_TRUE(RunProgram(
        {"curl", "-sS", "--fail", "-L", "--max-redirs", "8", "--cacert", s_pki->caFile, "-o", viaCurl, first},
        &error))
        << error;
    EXPECT_TRUE(RunProgram({"cmp", viaCurl, dest}, &error)) << error;
    EXPECT_EQ(ModelHubFileUrl(CurrentModelHubHosts(), "o", "r", "big.gguf"),
              s_hub->Url("/o/r/resolve/main/big.gguf"));

    // Progress: the first block, then one event per 2 MiB, totals from Content-Length.
    const std::vector<DownloadEvent> progress = run.sink.Progress();
    // The first event comes at 65536 bytes and the others each 2097152 bytes later: (67108864 -
    // 65536) / 2097152 rounds down to 31, so 32 events in all.
    ASSERT_EQ(progress.size(), 1 + (size - 65536) / (2 << 20));
    EXPECT_EQ(progress.front().text, "65536|" + std::to_string(size));
    EXPECT_EQ(progress.front().extraLong, 0);
    long lastPercent = 0;
    for (const DownloadEvent& e : progress) {
        EXPECT_EQ(e.requestId, 7);
        EXPECT_GE(e.extraLong, lastPercent);
        lastPercent = e.extraLong;
        // The part before the bar is the number of bytes received.
        const int64_t got = std::stoll(e.text.substr(0, e.text.find('|')));
        // The percentage is rounded down: 65536 of 67108864 gives 0.
        EXPECT_EQ(e.extraLong, static_cast<long>(got * 100 / static_cast<int64_t>(size)));
    }
    // The last event comes at 65536 + 31 * 2097152 = 65077248 bytes, which is 96% of the file. The
    // end of the body brings no progress event of its own, so 100 is not expected.
    EXPECT_GE(lastPercent, 96);

    // Every hop: a new request with the client's headers and the port in Host.
    std::vector<StandinRequest> hops = s_hub->RequestsTo("/chain/eight/");
    ASSERT_EQ(hops.size(), 16u);  // ours, then curl's
    // The download ran before curl, so its eight requests come first and curl's are cut off.
    hops.resize(8);
    const std::vector<StandinRequest> finals = s_hub->RequestsTo("/o/r/resolve/main/big.gguf");
    ASSERT_EQ(finals.size(), 2u);
    // Confirms that the second request is curl's, and so that finals[0] belongs to the download.
    EXPECT_NE(finals[1].Header("User-Agent"), "Corvantis/1.0");
    // The request for the file itself must carry the same headers as the eight redirects before
    // it.
    hops.push_back(finals[0]);
    for (const StandinRequest& hop : hops) {
        EXPECT_EQ(hop.method, "GET");
        EXPECT_EQ(hop.version, "HTTP/1.1");
        EXPECT_EQ(hop.Header("Host"), "127.0.0.1:" + std::to_string(s_hub->Port()));
        EXPECT_EQ(hop.Header("User-Agent"), "Corvantis/1.0");
        EXPECT_EQ(hop.Header("Accept"), "*/*");
        // A download starts from the first byte and does not ask for part of a file.
        EXPECT_FALSE(hop.HasHeader("Range"));
    }
}

TEST_F(DownloadThreadTest, RedirectFailures) {
    s_hub->AddFile("/o/r/resolve/main/m9.gguf", PatternFile(4096));
    const std::string nine = s_hub->AddRedirectChain("nine", 9, "/o/r/resolve/main/m9.gguf");
    // The starting link is https, but its redirect leads to plain http. The rule has to hold at
    // each hop, not just for the link the user gave.
    s_hub->AddRedirect("/to-http", 302, "http://127.0.0.1:" + std::to_string(s_hub->Port()) + "/m.gguf");
    // A redirect answer without a Location header, so there is nowhere to go.
    s_hub->AddRedirect("/nowhere", 307, "", false);
    struct Case {
        std::string url;
        std::string text;
    };
    const std::vector<Case> cases = {
        {nine, "Too many redirects \xE2\x80\x94 download failed"},
        {s_hub->Url("/to-http"), kNonHttpsText},
        {"http://127.0.0.1:" + std::to_string(s_hub->Port()) + "/m.gguf",
         "Use an https:// link. Plain http downloads are not allowed."},
        {s_hub->Url("/nowhere"), "Redirect with no Location header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        DownloadRun run;
        const DownloadEvent end = run.RunToEnd(c.url, Dest());
        EXPECT_EQ(end.type, EVT_MODEL_DOWNLOAD_FAILED);
        EXPECT_EQ(end.text, c.text);
        // The failure is the one event: no progress is posted before a final answer has been
        // accepted.
        EXPECT_EQ(run.sink.Events().size(), 1u);
        EXPECT_TRUE(Listing().empty());
    }
    // The ninth redirect was answered but not followed.
    EXPECT_EQ(s_hub->RequestsTo("/chain/nine/").size(), 9u);
    EXPECT_TRUE(s_hub->RequestsTo("/o/r/resolve/main/m9.gguf").empty());
}

// A body must begin with the GGUF signature. The page is turned down at its first block, while the
// three-byte body is too short to hold the signature.
TEST_F(DownloadThreadTest, BodiesThatAreNotModelsLeaveNothing) {
    HubFile html;
    // Longer than one 64 KiB block, so the refusal can be seen to come before the body has ended.
    html.head = "<!DOCTYPE html><html><body>" + std::string(200000, 'x') + "</body></html>";
    s_hub->AddFile("/page.gguf", html);
    HubFile tiny;
    tiny.head = "GGU";
    s_hub->AddFile("/tiny.gguf", tiny);
    // No head and no block, so the body has no bytes. This has a message of its own.
    HubFile empty;
    s_hub->AddFile("/empty.gguf", empty);
    const std::string dest = Dest();
    // One old model serves all the cases, so damage done by any failed download would show.
    WriteFile(dest, "old model");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/page.gguf", kNotGgufText},
        {"/tiny.gguf", kNotGgufText},
        {"/empty.gguf", "Download produced an empty file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        DownloadRun run;
        const DownloadEvent end = run.RunToEnd(s_hub->Url(c.first), dest);
        EXPECT_EQ(end.type, EVT_MODEL_DOWNLOAD_FAILED);
        EXPECT_EQ(end.text, c.second);
        // The page fails at its first block; three bytes still make a first block.
        EXPECT_EQ(run.sink.Progress().size(), c.first == "/tiny.gguf" ? 1u : 0u);
        EXPECT_EQ(Listing(), std::vector<std::string>{"model.gguf"});
        EXPECT_EQ(ReadFile(dest), "old model");
    }
}

// Two checks are at work: the announced length is compared before anything is written, and the
// bytes received are counted at the end.
TEST_F(DownloadThreadTest, SizeChecks) {
    HubFile exact = PatternFile(2048);
    s_hub->AddFile("/exact.gguf", exact);
    HubFile unsized = PatternFile(2048);
    unsized.length = HubFile::Length::kAbsent;
    s_hub->AddFile("/unsized.gguf", unsized);
    HubFile cut = PatternFile(1 << 20, "GGUF", 65536);
    // The connection ends after 307200 of the 1048576 announced bytes.
    cut.cutAfter = 300 * 1024;
    s_hub->AddFile("/cut.gguf", cut);
    HubFile overlong = PatternFile(4096);
    overlong.length = HubFile::Length::kDeclared;
    overlong.declaredLength = 100;  // the stream ends at the declared length; the rest is ignored
    s_hub->AddFile("/declared.gguf", overlong);

    {
        // With the size flag, a different Content-Length fails before any file
        // is made: the destination's folder does not even exist.
        DownloadRun run;
        const DownloadEvent end =
            run.RunToEnd(s_hub->Url("/exact.gguf"), m_dir + "/missing/m.gguf", 1000, true);
        EXPECT_EQ(end.text,
                  "The server changed the file size between the check and the download (expected 1000 bytes, "
                  "now 2048). Nothing was saved. Try again.");
    }
    {
        // The same missing folder without an expected size. There is nothing to compare, so the
        // download gets as far as creating its temporary file and fails there.
        DownloadRun run;
        const DownloadEvent end = run.RunToEnd(s_hub->Url("/exact.gguf"), m_dir + "/missing/m.gguf");
        const std::string start = "Cannot create temporary file:\n" + TempPrefix(m_dir + "/missing/m.gguf");
        ASSERT_EQ(end.text.rfind(start, 0), 0u) << end.text;
        // After the known start of the name there is nothing but digits up to the end of the
        // message.
        EXPECT_EQ(end.text.find_first_not_of("0123456789", start.size()), std::string::npos) << end.text;
    }
    {
        // No Content-Length: the size flag's check passes and the final count decides.
        DownloadRun run;
        // The answer gives no length, so 1000 stays the expected size and the 2048 bytes received
        // do not match it.
        const DownloadEvent end = run.RunToEnd(s_hub->Url("/unsized.gguf"), Dest(), 1000, true);
        EXPECT_EQ(end.text,
                  "Incomplete download.\nExpected 1000 bytes, received 2048 bytes. The file was not saved.");
        EXPECT_TRUE(Listing().empty());
    }
    {
        const std::string dest = Dest();
        // An incomplete body must not touch a model that is already there.
        WriteFile(dest, "old model");
        DownloadRun run;
        const DownloadEvent end = run.RunToEnd(s_hub->Url("/cut.gguf"), dest);
        EXPECT_EQ(end.text, "Incomplete download.\nExpected 1048576 bytes, received 307200 bytes.");
        EXPECT_EQ(Listing(), std::vector<std::string>{"model.gguf"});
        EXPECT_EQ(ReadFile(dest), "old model");
        ::unlink(dest.c_str());
    }
    {
        DownloadRun run;
        // The expected size and the announced length are both 100, so both checks pass.
        const DownloadEvent end = run.RunToEnd(s_hub->Url("/declared.gguf"), Dest(), 100, true);
        ASSERT_EQ(end.type, EVT_MODEL_DOWNLOAD_DONE) << end.text;
        // PatternFile gives the same bytes for the same size, so a new one can serve as the
        // reference.
        EXPECT_EQ(ReadFile(Dest()), PatternFile(4096).head.substr(0, 100));
    }
}

TEST_F(DownloadThreadTest, ProgressWithoutAnyTotal) {
    // 5 MiB: a fourth event would be due at 6 MiB + 64 KiB, past the end of the body.
    HubFile unsized = PatternFile(5 << 20, "GGUF", 65536);
    unsized.length = HubFile::Length::kAbsent;
    s_hub->AddFile("/nototal.gguf", unsized);
    DownloadRun run;
    const DownloadEvent end = run.RunToEnd(s_hub->Url("/nototal.gguf"), Dest());
    ASSERT_EQ(end.type, EVT_MODEL_DOWNLOAD_DONE) << end.text;
    const std::vector<DownloadEvent> progress = run.sink.Progress();
    ASSERT_EQ(progress.size(), 3u);  // 64 KiB, then 2 MiB + 64 KiB, 4 MiB + 64 KiB
    for (const DownloadEvent& e : progress) {
        // With no total there is no percentage to work out, and the text carries 0 in its place.
        EXPECT_EQ(e.extraLong, 0);
        EXPECT_EQ(e.text.substr(e.text.find('|')), "|0");
    }
    EXPECT_EQ(progress[1].text, std::to_string((2 << 20) + 65536) + "|0");

    // The caller's size, not exact, stands in as the total.
    DownloadRun withSize;
    const DownloadEvent sized =
        withSize.RunToEnd(s_hub->Url("/nototal.gguf"), Dest("b.gguf"), 10 << 20, false);
    ASSERT_EQ(sized.type, EVT_MODEL_DOWNLOAD_DONE) << sized.text;
    // The third event has 4259840 of 10485760 bytes, 40.6%, rounded down to 40.
    EXPECT_EQ(withSize.sink.Progress()[2].extraLong,
              static_cast<long>(((4 << 20) + 65536) * 100ll / (10 << 20)));
}

// For 401 and 403 the message depends on the host. The configured hub's address gets the
// gated-model text, while the same server reached as "localhost" counts as a foreign host and gets
// the plain refusal.
TEST_F(DownloadThreadTest, HttpStatusesOfTheFinalAnswer) {
    s_hub->AddStatus("/gated.gguf", 403, "Forbidden");
    s_hub->AddStatus("/login.gguf", 401, "Unauthorized");
    s_hub->AddStatus("/gone.gguf", 404, "Not Found");
    s_hub->AddStatus("/busy.gguf", 429, "Too Many Requests");
    s_hub->AddStatus("/broken.gguf", 500, "Internal Server Error");
    // 206 is in the success range and its body starts like a model, but it stands for part of a
    // file, so it is refused too.
    s_hub->AddStatus("/teapot.gguf", 206, "Partial Content", "GGUF");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {s_hub->Url("/gated.gguf"), kGatedText},
        {s_hub->Url("/login.gguf"), kGatedText},
        {s_hub->Url("/gated.gguf", "localhost"), "The server refused access (HTTP 403)."},
        {s_hub->Url("/login.gguf", "localhost"), "The server refused access (HTTP 401)."},
        {s_hub->Url("/gone.gguf"),
         "File not found (HTTP 404). Check the link: it should point to a single .gguf file."},
        {s_hub->Url("/busy.gguf"),
         "The server is rate-limiting downloads (HTTP 429). Wait a few minutes and try again."},
        {s_hub->Url("/broken.gguf"), "Server returned HTTP 500 Internal Server Error"},
        {s_hub->Url("/teapot.gguf"), "Server returned HTTP 206 Partial Content"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        DownloadRun run;
        const DownloadEvent end = run.RunToEnd(c.first, Dest());
        EXPECT_EQ(end.type, EVT_MODEL_DOWNLOAD_FAILED);
        EXPECT_EQ(end.text, c.second);
        EXPECT_TRUE(Listing().empty());
    }
    // Both logins reached the same server, in the order of the cases, so the second is the one
    // made through "localhost".
    const std::vector<StandinRequest> localhost = s_hub->RequestsTo("/login.gguf");
    ASSERT_EQ(localhost.size(), 2u);
    EXPECT_EQ(localhost[1].Header("Host"), "localhost:" + std::to_string(s_hub->Port()));
}

TEST_F(DownloadThreadTest, AFolderAtTheDestinationKeepsTheTemporaryFile) {
    HubFile file = PatternFile(300000, "GGUF", 65536);
    s_hub->AddFile("/blocked.gguf", file);
    const std::string dest = Dest();
    // A file cannot be renamed over a folder, so the last step fails with EISDIR after the whole
    // body has arrived.
    MakeDirs(dest + "/inside");
    DownloadRun run;
    const DownloadEvent end = run.RunToEnd(s_hub->Url("/blocked.gguf"), dest);
    ASSERT_EQ(end.type, EVT_MODEL_DOWNLOAD_FAILED);
    const std::string marker = "The temporary download remains at:\n";
    const size_t at = end.text.find(marker);
    ASSERT_NE(at, std::string::npos) << end.text;
    // The end of the temporary name is not known beforehand, so the path is taken from the
    // message, where it comes last.
    const std::string temp = end.text.substr(at + marker.size());
    EXPECT_EQ(temp.rfind(TempPrefix(dest), 0), 0u) << temp;
    EXPECT_EQ(end.text, "Could not save downloaded file to:\n" + dest +
                            "\n\nReason: " + SystemErrorText(EISDIR) +
                            "\n\nYour existing model file was not removed. " + marker + temp);
    // The temporary file is complete, which is why it is kept and named to the user instead of
    // being removed.
    EXPECT_EQ(ReadFile(temp).size(), 300000u);
    EXPECT_EQ(ReadFile(temp).substr(0, 4), "GGUF");
    EXPECT_EQ(ModeOf(temp), 0600);
    // The failed move left the folder and what was in it alone.
    EXPECT_TRUE(platform::IsDirectory(dest + "/inside"));
}

TEST_F(DownloadThreadTest, AFailedDiskWriteLeavesTheOldFile) {
    s_hub->AddFile("/full.gguf", PatternFile(600000, "GGUF", 65536));
    const std::string dest = Dest();
    // Written before the limit is set, so the limit applies to the download.
    WriteFile(dest, "old model");
    // A file-size limit makes a write of the body fail part way (EFBIG).
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Lowers the soft limit alone. With the hard limit unchanged, the process may raise it again
    // afterwards. The 600000-byte body crosses 200000 part way.
    small.rlim_cur = 200000;
    // By default SIGXFSZ ends the process. When it is ignored, the write returns an error that the
    // download can report. This has to come before the limit.
    void (*oldHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Declared outside the block because the run and its sink are gone when the block ends.
    DownloadEvent end;
    {
        DownloadRun run;
        run.Start(s_hub->Url("/full.gguf"), dest);
        // Kept in a variable, not asserted at once: a fatal assertion would return with the limit
        // and the signal handler still changed for all later tests.
        const bool ended = run.sink.WaitForEnd();
        // The limit holds for the whole process, so the worker has to finish before it is lifted.
        platform::WaitForWorkers(30000);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, oldHandler);
        ASSERT_TRUE(ended);
        end = run.sink.Last();
    }
    EXPECT_EQ(end.type, EVT_MODEL_DOWNLOAD_FAILED);
    EXPECT_EQ(end.text, "Disk write failed while downloading:\n" + dest);
    // The partly written temporary file is removed, unlike the complete one that is kept when the
    // final move fails.
    EXPECT_EQ(Listing(), std::vector<std::string>{"model.gguf"});
    EXPECT_EQ(ReadFile(dest), "old model");
}

TEST_F(DownloadThreadTest, CancelMidBodyPostsNothingAndKeepsTheOldFile) {
    HubFile slow = PatternFile(64 * 65536, "GGUF", 65536);
    // 64 blocks at 100 ms take over six seconds, which leaves time to cancel in the middle of the
    // body.
    slow.blockDelayMs = 100;
    s_hub->AddFile("/slow.gguf", slow);
    const std::string dest = Dest();
    WriteFile(dest, "the model the user already has");
    // The hub is shared between tests, so the count of clients gone is compared with its value
    // before this run.
    const int goneBefore = s_hub->Server().ClientsGone();
    DownloadRun run;
    run.Start(s_hub->Url("/slow.gguf"), dest);
    // The first progress event shows that a block has been received, so the temporary file exists
    // when the folder is listed.
    ASSERT_TRUE(run.sink.WaitForProgress());
    // The body is arriving into its temporary file.
    EXPECT_EQ(Listing().size(), 2u);
    run.cancel->store(true);
    const size_t seen = run.sink.Events().size();
    // The second event is due 32 blocks after the first, more than three seconds later, so just
    // one has been seen at this point.
    EXPECT_EQ(seen, 1u);
    // A cancelled download posts no final event, so the test waits for the worker thread to
    // finish.
    ASSERT_TRUE(platform::WaitForWorkers(30000));
    // Delivers what is still queued. Without it, an event posted after the cancel would go
    // unnoticed.
    run.sink.Pump();
    EXPECT_EQ(run.sink.Events().size(), seen);
    EXPECT_EQ(Listing(), std::vector<std::string>{"model.gguf"});
    EXPECT_EQ(ReadFile(dest), "the model the user already has");
    // The client left long before the body's end.
    EXPECT_TRUE(s_hub->Server().WaitForClientsGone(goneBefore + 1, 10000));
}

TEST_F(DownloadThreadTest, AClosedWindowStopsTheDownload) {
    HubFile slow = PatternFile(64 * 65536, "GGUF", 65536);
    slow.blockDelayMs = 20;
    s_hub->AddFile("/window.gguf", slow);
    DownloadRun run;
    run.Start(s_hub->Url("/window.gguf"), Dest());
    ASSERT_TRUE(run.sink.WaitForProgress());
    // The cancel flag stays unset: losing the window must be enough to stop the download.
    ClearAliveFlag(run.alive);
    // The next progress event finds the window gone: the download ends there.
    ASSERT_TRUE(platform::WaitForWorkers(30000));
    run.sink.Pump();
    // No final event is delivered for a window that no longer exists, and the temporary file is
    // removed all the same.
    EXPECT_FALSE(run.sink.Ended());
    EXPECT_TRUE(Listing().empty());
}

TEST_F(DownloadThreadTest, ACancelBeforeTheFirstHopSendsNothing) {
    s_hub->AddFile("/never.gguf", PatternFile(1000));
    DownloadRun run;
    // Set before the start, so the worker finds it before its first request. The server's list of
    // requests then shows that nothing was sent.
    run.cancel->store(true);
    run.Start(s_hub->Url("/never.gguf"), Dest());
    ASSERT_TRUE(platform::WaitForWorkers(30000));
    run.sink.Pump();
    EXPECT_TRUE(run.sink.Events().empty());
    EXPECT_TRUE(s_hub->RequestsTo("/never.gguf").empty());
    EXPECT_TRUE(Listing().empty());
}

}  // namespace
}  // namespace cvtest
