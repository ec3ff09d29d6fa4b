// The installer download against the stand-in hub over loopback TLS (its CA
// trusted through SSL_CERT_FILE): a verified download and its file, every
// refusal with its text and nothing left behind, cancels, the folder's sweeps
// and privacy, and starting a stand-in installer.

#include "settings/update_installer.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "app/path_helpers.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/model_hub_standin.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "tests/transport/trusted_pki_test_base.h"

using UpdateInstaller::DownloadResult;

namespace {

// Downloads a patterned file from a local TLS hub through the installer downloader and checks the
// saved file, the progress reports, the error texts and what stays in the update folder. The hub,
// its 3,000,000-byte body and the digest are shared by the suite, while each test has its own home
// and so its own folder. Download() gathers result and reports in a Run, and its callback lets a
// test act in the middle of a transfer. The plain TEST cases cover hashing, naming, cleanup and
// starting an installer without the hub; the start test needs Python 3 at /usr/bin/python3 and a
// /proc file system.
constexpr uint64_t kInstallerBytes = 3000000;

// The digest as OpenSSL's one-shot call gives it, apart from the hasher
// under test.
std::string DigestOf(const std::string& bytes) {
    // A SHA-256 digest is 32 bytes; EVP_Digest stores the size it wrote in length, which bounds
    // the loop below.
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        // High half first: the byte 0xAF gives 10 and 15, so "af".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

std::string Upper(std::string text) {
    // toupper is undefined for negative values other than EOF, so the char goes through unsigned
    // char first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// lstat describes a link itself rather than its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits. A path that cannot be read gives 0, which fails a comparison
// with 0700.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// s_file is served under the release name and is also the body that other tests copy and alter;
// s_digest matches its unaltered bytes alone.
class InstallerDownloadTest : public cvtest::TrustedPkiTestBase {
protected:
    static void SetUpTestSuite() {
        // Must come first, since the hub is built from the base class's s_pki.
        TrustedPkiTestBase::SetUpTestSuite();
        s_hub = new cvtest::ModelHubStandin(*s_pki);
        std::string error;
        ASSERT_TRUE(s_hub->Start(&error)) << error;
        s_file = new cvtest::HubFile(cvtest::PatternFile(kInstallerBytes, "#!", 1 << 16));
        // A prefix as long as the file is the whole body, so this is the digest a good download
        // must have.
        s_digest = DigestOf(s_file->Prefix(kInstallerBytes));
        s_hub->AddFile("/releases/Corvantis-0.2.0.AppImage", *s_file);
    }
    static void TearDownTestSuite() {
        delete s_file;
        delete s_hub;
        s_hub = nullptr;
        TrustedPkiTestBase::TearDownTestSuite();
    }

    // Asked anew on every call because the path depends on the current test's home.
    std::string Folder() const { return UpdateInstaller::UpdateFolderUtf8(); }
    UpdateInstaller::DownloadPlace Place() const { return {"127.0.0.1", Folder()}; }
    // A folder that does not exist counts as empty, so a download refused before it creates the
    // folder passes the same check as one that tidied up.
    std::vector<std::string> Left() const {
        return cvtest::Exists(Folder()) ? cvtest::ListDir(Folder()) : std::vector<std::string>();
    }

    // Reports are kept as (done, total) pairs in the order they came.
    struct Run {
        DownloadResult result;
        std::vector<std::pair<uint64_t, uint64_t>> progress;
    };
    // One download; `onProgress` sees each report and may raise the cancel flag.
    Run Download(const std::string& url, const std::string& sha256,
                 const std::function<void(uint64_t, uint64_t, std::atomic<bool>&)>& onProgress = {}) {
        Run run;
        // Lives in this call; a callback gets it by reference and can raise it from inside a
        // progress report.
        std::atomic<bool> cancel{false};
        run.result = UpdateInstaller::DownloadInstaller(
            url, sha256, "0.2.0",
            [&](uint64_t done, uint64_t total) {
                // Recorded before the test's callback runs, so the report that triggers a cancel
                // is counted too.
                run.progress.emplace_back(done, total);
                if (onProgress) onProgress(done, total, cancel);
            },
            &cancel, Place());
        return run;
    }

    static inline cvtest::ModelHubStandin* s_hub = nullptr;
    static inline cvtest::HubFile* s_file = nullptr;
    static inline std::string s_digest;
    cvtest::TempHome m_home;
};

TEST_F(InstallerDownloadTest, AVerifiedInstallerIsSavedUnderItsFinalNameForTheUserAlone) {
    // The digest is accepted in either letter case. The second turn starts with the first turn's
    // installer still in the folder, so its one-entry listing also shows that the older file was
    // swept.
    for (const std::string& sha : {s_digest, Upper(s_digest)}) {
        SCOPED_TRACE(sha);
        // The query must not reach the file name: the ending checked below comes from the path
        // alone.
        const Run run = Download(s_hub->Url("/releases/Corvantis-0.2.0.AppImage?token=1"), sha);
        ASSERT_TRUE(run.result.ok) << run.result.error;
        EXPECT_FALSE(run.result.cancelled);
        EXPECT_EQ(run.result.error, "");

        const std::string path = WideToUtf8(run.result.path);
        // The name holds the version and the process id, then a counter that the test leaves open.
        EXPECT_EQ(path.rfind(Folder() + "/Corvantis_Setup_v0.2.0." + std::to_string(::getpid()) + ".", 0), 0u)
            << path;
        EXPECT_EQ(path.substr(path.size() - 9), ".AppImage");
        // The owner can read, write and run the file; group and others get nothing, for the folder
        // as well.
        EXPECT_EQ(ModeOf(path), 0700u);
        EXPECT_EQ(ModeOf(Folder()), 0700u);
        uint64_t bytes = 0;
        EXPECT_EQ(UpdateInstaller::Sha256File(path, bytes), s_digest);
        EXPECT_EQ(bytes, kInstallerBytes);
        // Hashes the file again with OpenSSL's one-shot call, so a fault in the program's own
        // hasher cannot hide behind itself.
        EXPECT_EQ(DigestOf(cvtest::ReadFile(path)), s_digest);
        // Only the installer: the partial file became it.
        EXPECT_EQ(Left(), std::vector<std::string>{path.substr(Folder().size() + 1)});

        // Rising, at most once per 512 KiB, and a last report of the whole.
        ASSERT_FALSE(run.progress.empty());
        EXPECT_EQ(run.progress.back(), std::make_pair(kInstallerBytes, kInstallerBytes));
        // 3000000 / 524288 is 5 in whole numbers, so at most five reports on the way and one at
        // the end.
        EXPECT_LE(run.progress.size(), kInstallerBytes / 524288 + 1);
        // Stops before the last report, which may follow sooner: after five steps of 524288 just
        // 378560 bytes remain.
        for (size_t i = 1; i + 1 < run.progress.size(); ++i)
            EXPECT_GE(run.progress[i].first - run.progress[i - 1].first, 524288u);
    }
    const auto requests = s_hub->RequestsTo("/releases/");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().Header("User-Agent"), "Corvantis-Updater");
}

TEST_F(InstallerDownloadTest, WithoutAnnouncedLengthItDownloadsAndReportsNoTotal) {
    cvtest::HubFile file = *s_file;
    // Without a length the total is reported as 0, meaning unknown, and must not be taken for a
    // finished or empty download.
    file.length = cvtest::HubFile::Length::kAbsent;
    s_hub->AddFile("/releases/unsized.run", file);
    const Run run = Download(s_hub->Url("/releases/unsized.run"), s_digest);
    ASSERT_TRUE(run.result.ok) << run.result.error;
    ASSERT_FALSE(run.progress.empty());
    for (const auto& [done, total] : run.progress) EXPECT_EQ(total, 0u);
    EXPECT_EQ(run.progress.back().first, kInstallerBytes);
    EXPECT_EQ(WideToUtf8(run.result.path).substr(WideToUtf8(run.result.path).size() - 4), ".run");
}

TEST_F(InstallerDownloadTest, EveryRefusalHasItsTextAndLeavesNoFile) {
    const std::string good = s_hub->Url("/releases/Corvantis-0.2.0.AppImage");
    // Registers the file and returns its address, so a row of the table can do both; all targets
    // are in place before the first download runs.
    auto serve = [](const std::string& target, cvtest::HubFile file) {
        s_hub->AddFile(target, std::move(file));
        return s_hub->Url(target);
    };
    // Sends 1,500,000 bytes and then ends, while the full 3,000,000 are announced.
    cvtest::HubFile shorter = *s_file;
    shorter.cutAfter = kInstallerBytes / 2;
    cvtest::HubFile longer = *s_file;  // announces less than it sends
    // Announces 2,995,904 bytes, so the body runs 4096 bytes past its stated length.
    longer.length = cvtest::HubFile::Length::kDeclared;
    longer.declaredLength = kInstallerBytes - 4096;
    // 4294967297 is 4 GiB plus one byte. The announced length is enough for the refusal; the body
    // itself is no bigger than the others.
    cvtest::HubFile huge = *s_file;
    huge.length = cvtest::HubFile::Length::kDeclared;
    huge.declaredLength = 4294967297;
    cvtest::HubFile cap = *s_file;  // exactly 4 GiB may come; this body then ends early
    cap.length = cvtest::HubFile::Length::kDeclared;
    cap.declaredLength = 4294967296;
    // One bit changes and the length stays right, so nothing but the digest can tell this body
    // from the good one.
    cvtest::HubFile flipped = *s_file;
    flipped.head[flipped.head.size() / 2] ^= 0x01;
    s_hub->AddStatus("/releases/missing.bin", 404, "Not Found", "<html>gone</html>");
    s_hub->AddRedirect("/releases/to-http", 302, "http://127.0.0.1:" + std::to_string(s_hub->Port()) + "/x");
    // The target is the good installer on the same hub, reachable if asked; the host name alone
    // makes the hop forbidden.
    s_hub->AddRedirect("/releases/to-elsewhere", 302,
                       s_hub->Url("/releases/Corvantis-0.2.0.AppImage", "localhost"));

    const char* const kBadDigest = "Update manifest has no valid SHA-256 for the installer.";
    const char* const kNotHttps = "Installer URL is not a valid https:// address.";
    struct Case {
        std::string name;
        std::string url;
        std::string sha;
        std::string error;
        bool reachesHub;  // false: refused before any connection
        // 0 leaves the file size unlimited; the "disk full" row sets 1 MiB, which the
        // 3,000,000-byte body exceeds partway through.
        rlim_t sizeLimit = 0;
    };
    // The digest rows go wrong by one digit less, one digit more, and 64 characters of which one
    // is not hexadecimal. They use a good address, so a request reaching the hub would mean the
    // digest was looked at too late.
    const Case cases[] = {
        {"63 digits", good, s_digest.substr(1), kBadDigest, false},
        {"65 digits", good, s_digest + "0", kBadDigest, false},
        {"a g", good, "g" + s_digest.substr(1), kBadDigest, false},
        {"http", "http://127.0.0.1:" + std::to_string(s_hub->Port()) + "/releases/x.bin", s_digest, kNotHttps,
         false},
        {"ftp", "ftp://127.0.0.1/releases/x.bin", s_digest, kNotHttps, false},
        {"no URL", "not a url at all", s_digest, kNotHttps, false},
        {"a host not allowed", s_hub->Url("/releases/Corvantis-0.2.0.AppImage", "localhost"), s_digest,
         kNotHttps, false},
        {"redirect to http", s_hub->Url("/releases/to-http"), s_digest, kNotHttps, true},
        {"redirect to a host not allowed", s_hub->Url("/releases/to-elsewhere"), s_digest, kNotHttps, true},
        {"404", s_hub->Url("/releases/missing.bin"), s_digest, "Installer download returned HTTP 404.", true},
        {"shorter than announced", serve("/releases/short.bin", shorter), s_digest,
         "Download was incomplete.", true},
        {"longer than announced", serve("/releases/long.bin", longer), s_digest, "Download was incomplete.",
         true},
        {"above 4 GiB announced", serve("/releases/huge.bin", huge), s_digest,
         "Installer is unexpectedly large; download refused.", true},
        {"4 GiB announced", serve("/releases/cap.bin", cap), s_digest, "Download was incomplete.", true},
        {"one flipped byte", serve("/releases/flipped.bin", flipped), s_digest,
         "Downloaded installer failed the SHA-256 check and was deleted.", true},
        {"disk full", good, s_digest, "Disk write failed (disk full?).", true, 1 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = s_hub->Requests().size();
        Run run;
        {
            // The limit lives in this inner block so that it is lifted again before the checks and
            // the next row. The pointer stays empty for rows without a limit.
            std::unique_ptr<cvtest::FileSizeLimit> limit;
            if (c.sizeLimit) limit = std::make_unique<cvtest::FileSizeLimit>(c.sizeLimit);
            if (limit) {
                ASSERT_TRUE(limit->Set());
            }
            run = Download(c.url, c.sha);
        }
        EXPECT_FALSE(run.result.ok);
        EXPECT_FALSE(run.result.cancelled);
        EXPECT_EQ(run.result.error, c.error);
        EXPECT_TRUE(run.result.path.empty());
        // Checked after every row in the same folder, so a leftover is reported under the row that
        // caused it.
        EXPECT_EQ(Left(), std::vector<std::string>{});
        // The hub's log grows through the suite; the difference is what this row sent.
        const size_t seen = s_hub->Requests().size() - before;
        if (c.reachesHub)
            EXPECT_GE(seen, 1u);
        else
            EXPECT_EQ(seen, 0u);
        // Picks the rows by the start of their name, so renaming a redirect row would silently
        // drop this check.
        if (c.name.rfind("redirect", 0) == 0) {
            EXPECT_EQ(seen, 1u);  // the hop itself is never asked
        }
        // Also chosen by name. No report at all shows the refusal came before any of the body was
        // counted.
        if (c.name == "above 4 GiB announced") {
            EXPECT_TRUE(run.progress.empty());
        }
    }
}

TEST_F(InstallerDownloadTest, AFileWaitingUnderTheFinalNameIsNeverReplaced) {
    const std::string planted = "planted by someone";
    // The progress callback is the way in while the transfer runs: the partial file then exists
    // and gives away the final name, which differs in its ending alone.
    const Run run = Download(s_hub->Url("/releases/Corvantis-0.2.0.AppImage"), s_digest,
                             [&](uint64_t, uint64_t, std::atomic<bool>&) {
                                 for (const std::string& name : cvtest::ListDir(Folder())) {
                                     // The length test comes first because size() - 5 would wrap
                                     // around for a shorter name.
                                     if (name.size() < 5 || name.substr(name.size() - 5) != ".part") continue;
                                     const std::string target =
                                         Folder() + "/" + name.substr(0, name.size() - 5) + ".AppImage";
                                     // Planted once; later reports find it there and leave it
                                     // alone.
                                     if (!cvtest::Exists(target)) cvtest::WriteFile(target, planted);
                                 }
                             });
    EXPECT_FALSE(run.result.ok);
    // A plain rename() would replace the planted file without any error, so the last step has to
    // refuse a name already taken.
    EXPECT_EQ(run.result.error, "Could not finalize the downloaded installer.");
    const std::vector<std::string> left = Left();
    ASSERT_EQ(left.size(), 1u);  // the planted file alone, untouched; no partial file
    EXPECT_EQ(cvtest::ReadFile(Folder() + "/" + left[0]), planted);
}

TEST_F(InstallerDownloadTest, ACancelDuringTheBodyOrAfterTheLastReadLeavesNothing) {
    // A size whose last piece is too small for a report inside the loop: the
    // only report at the whole size comes after the last read.
    const uint64_t size = 3 * 1048576 + 1000;
    const cvtest::HubFile file = cvtest::PatternFile(size, "#!", 1 << 16);
    s_hub->AddFile("/releases/cancel.bin", file);
    // The digest is correct, so nothing but the cancel can keep these downloads from succeeding.
    const std::string digest = DigestOf(file.Prefix(size));
    struct Case {
        const char* name;
        std::function<bool(uint64_t done, uint64_t total)> cancelAt;
    };
    // The size is 3,146,728 bytes: six steps of 524,288 leave 1000. The first case cancels at the
    // first report; the second waits for done to equal total, when all bytes have arrived, so the
    // flag must be looked at once more before the file is finished.
    const Case cases[] = {
        {"mid-body", [](uint64_t, uint64_t) { return true; }},
        {"after the last read", [](uint64_t done, uint64_t total) { return done == total; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run run = Download(s_hub->Url("/releases/cancel.bin"), digest,
                                 [&](uint64_t done, uint64_t total, std::atomic<bool>& cancel) {
                                     if (c.cancelAt(done, total)) cancel = true;
                                 });
        EXPECT_TRUE(run.result.cancelled);
        EXPECT_FALSE(run.result.ok);
        // A cancel is neither a success nor an error: ok is false and the text stays empty, so
        // callers must look at cancelled.
        EXPECT_EQ(run.result.error, "");
        EXPECT_EQ(Left(), std::vector<std::string>{});
        ASSERT_FALSE(run.progress.empty());
        // One report means the transfer stopped at the flag instead of reading on; in the other
        // case the last report has to show the full size.
        if (std::string(c.name) == "mid-body")
            EXPECT_EQ(run.progress.size(), 1u);
        else
            EXPECT_EQ(run.progress.back().first, size);
    }
}

TEST_F(InstallerDownloadTest, EachDownloadHasItsOwnNameAndSweepsTheOnesBefore) {
    // A file of some other program stays.
    cvtest::WriteFile(Folder() + "/notes.txt", "mine");
    // The same address, version and process are used twice, which leaves the counter as the one
    // part of the name that can differ.
    const Run first = Download(s_hub->Url("/releases/Corvantis-0.2.0.AppImage"), s_digest);
    ASSERT_TRUE(first.result.ok) << first.result.error;
    const Run second = Download(s_hub->Url("/releases/Corvantis-0.2.0.AppImage"), s_digest);
    ASSERT_TRUE(second.result.ok) << second.result.error;

    const std::string prefix = Folder() + "/Corvantis_Setup_v0.2.0." + std::to_string(::getpid()) + ".";
    const std::string a = WideToUtf8(first.result.path);
    const std::string b = WideToUtf8(second.result.path);
    ASSERT_EQ(a.rfind(prefix, 0), 0u);
    ASSERT_EQ(b.rfind(prefix, 0), 0u);
    // stoul stops at the first character that is not a digit, so the ending after the counter does
    // no harm.
    const unsigned long counterA = std::stoul(a.substr(prefix.size()));
    const unsigned long counterB = std::stoul(b.substr(prefix.size()));
    EXPECT_EQ(counterB, counterA + 1);
    // The second download removed the first one's finished installer, which means a path from an
    // earlier result is no longer good once another download has run.
    EXPECT_FALSE(cvtest::Exists(a));
    EXPECT_TRUE(cvtest::Exists(b));
    // The listing is compared in order, and the capital C sorts before the n.
    EXPECT_EQ(Left(), (std::vector<std::string>{b.substr(Folder().size() + 1), "notes.txt"}));
}

TEST_F(InstallerDownloadTest, TheFolderMustBeTheUsersOwn) {
    // A link in place of the folder: nothing is written where it points.
    const std::string elsewhere = m_home.Sub("elsewhere");
    cvtest::MakeDirs(elsewhere);
    // Creates the parent alone; the last part of the path must stay free for the link.
    cvtest::MakeDirs(m_home.Sub(".cache/Corvantis"));
    ASSERT_EQ(::symlink(elsewhere.c_str(), Folder().c_str()), 0);
    Run run = Download(s_hub->Url("/releases/Corvantis-0.2.0.AppImage"), s_digest);
    EXPECT_EQ(run.result.error, "Could not write to the temp folder.");
    EXPECT_EQ(cvtest::ListDir(elsewhere), std::vector<std::string>{});
    // Removes the link and not its target, so that the next step can make a real folder at this
    // path.
    ASSERT_EQ(::unlink(Folder().c_str()), 0);

    // A folder of another user.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
    cvtest::MakeDirs(Folder());
    // Root could write here whatever the mode says, so the refusal has to come from comparing the
    // owner, not from a failed write.
    ASSERT_EQ(::chown(Folder().c_str(), 4321, 4321), 0);
    run = Download(s_hub->Url("/releases/Corvantis-0.2.0.AppImage"), s_digest);
    EXPECT_EQ(run.result.error, "Could not write to the temp folder.");
    EXPECT_EQ(Left(), std::vector<std::string>{});
}

TEST(UpdateInstaller, HashesAndNamesFollowTheirRules) {
    cvtest::TempDir dir;
    // Across the 1 MiB read blocks, and empty.
    std::string bytes(2 * 1048576 + 17, '\0');
    // Because 131 is odd, i * 131 alone would repeat every 256 bytes; mixing in i >> 9 changes the
    // pattern from one 512-byte stretch to the next.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    for (const std::string& content : {bytes, std::string()}) {
        cvtest::WriteFile(dir.Sub("f"), content);
        // Starts at 1 so that the count has to be written, even when the result is 0.
        uint64_t read = 1;
        EXPECT_EQ(UpdateInstaller::Sha256File(dir.Sub("f"), read), DigestOf(content));
        EXPECT_EQ(read, content.size());
    }
    // A missing file gives an empty digest and a count of 0. An empty file also counts 0 but has a
    // digest, so the digest is what tells them apart.
    uint64_t read = 1;
    EXPECT_EQ(UpdateInstaller::Sha256File(dir.Sub("missing"), read), "");
    EXPECT_EQ(read, 0u);
    UpdateInstaller::Sha256Hasher hasher;
    hasher.Update("abc", 3);
    EXPECT_EQ(UpdateInstaller::HexLower(hasher), DigestOf("abc"));

    // The blank and the slash drop out while letters, digits and dots stay. When nothing is left,
    // the name falls back to "latest".
    EXPECT_EQ(UpdateInstaller::SafeVersion("1.2 beta/3"), "1.2beta3");
    EXPECT_EQ(UpdateInstaller::SafeVersion(" /+_"), "latest");
    // The ending comes from the last path segment, with query and fragment cut off; a dot in a
    // folder name or at the start of the segment does not count. ".part" is not taken over, as
    // partial files use it, and "t%20z" fails for its percent sign.
    const std::pair<const char*, const char*> extensions[] = {
        {"https://h/a/Corvantis-0.2.0.AppImage?x=1.exe#y", ".AppImage"},
        {"https://h/a/setup.run", ".run"},
        {"https://h/a/setup", ""},
        {"https://h/a.d/setup", ""},
        {"https://h/a/.hidden", ""},
        {"https://h/a/setup.part", ""},
        {"https://h/a/setup.t%20z", ""},
    };
    for (const auto& [url, extension] : extensions)
        EXPECT_EQ(UpdateInstaller::InstallerExtension(url), extension) << url;
}

TEST(UpdateInstaller, FolderLivesInTheUsersOwnCache) {
    cvtest::TempHome home;
    const std::string expected = home.Sub(".cache/Corvantis/Corvantis_Update");  // ASCII
    EXPECT_EQ(UpdateInstaller::UpdateFolderUtf8(), expected);
    // Widening char by char is right for ASCII paths alone, so this comparison needs a home whose
    // path has no other characters.
    EXPECT_EQ(UpdateInstaller::UpdateFolder(), std::wstring(expected.begin(), expected.end()));
    // Asking for the path creates nothing.
    EXPECT_FALSE(cvtest::Exists(UpdateInstaller::UpdateFolderUtf8()));
}

TEST(UpdateInstaller, CleanupKeepsInstallLogAndNonEmptyFolders) {
    cvtest::TempHome home;
    const std::string folder = UpdateInstaller::UpdateFolderUtf8();
    // The log is kept by its exact name: "Install.log", which differs in one capital, is removed.
    cvtest::WriteFile(folder + "/install.log", "log");
    cvtest::WriteFile(folder + "/Install.log", "other case");
    cvtest::WriteFile(folder + "/Corvantis_Setup_v1.2.123.1.AppImage", "installer");
    cvtest::WriteFile(folder + "/Corvantis_Setup_v1.2.123.2.part", "part");
    cvtest::WriteFile(folder + "/.hidden", "h");
    // Directories are removed only when empty: this one goes, while "full" stays along with its
    // file.
    cvtest::MakeDirs(folder + "/empty");
    cvtest::WriteFile(folder + "/full/inner.txt", "keep");
    cvtest::WriteFile(home.Sub("outside.txt"), "outside");
    ASSERT_EQ(::symlink(home.Sub("outside.txt").c_str(), (folder + "/link").c_str()), 0);

    UpdateInstaller::CleanupUpdateFolder();

    // Of eight entries two remain; the hidden file, the partial file and the link go with the
    // rest.
    EXPECT_EQ(cvtest::ListDir(folder), (std::vector<std::string>{"full", "install.log"}));
    EXPECT_EQ(cvtest::ReadFile(folder + "/install.log"), "log");
    EXPECT_EQ(cvtest::ReadFile(folder + "/full/inner.txt"), "keep");
    // The link goes; what it pointed to stays.
    EXPECT_EQ(cvtest::ReadFile(home.Sub("outside.txt")), "outside");
}

TEST(UpdateInstaller, CleanupWithoutFolderOrWithLinkedFolderDoesNothing) {
    cvtest::TempHome home;
    // Cleaning up where there is no folder must not create one either.
    UpdateInstaller::CleanupUpdateFolder();
    EXPECT_FALSE(cvtest::Exists(UpdateInstaller::UpdateFolderUtf8()));

    // A link in place of the folder is not followed.
    cvtest::WriteFile(home.Sub("elsewhere/file.txt"), "x");
    // symlink() does not make missing parents, so they are created first.
    cvtest::MakeDirs(home.Sub(".cache/Corvantis"));
    ASSERT_EQ(::symlink(home.Sub("elsewhere").c_str(), UpdateInstaller::UpdateFolderUtf8().c_str()), 0);
    UpdateInstaller::CleanupUpdateFolder();
    // A plain file like this would have been removed from a real update folder, so its survival
    // shows the link was not followed.
    EXPECT_TRUE(cvtest::Exists(home.Sub("elsewhere/file.txt")));
}

// A stand-in installer: records its argv, process group and session, says
// something on both streams, then waits for the test's "go" before leaving
// its last mark, so the test can look at its descriptors and see it outlive
// the process that started it.
const char* const kInstallerScript = R"(#!/usr/bin/python3
import os, sys, time
here = os.path.dirname(os.path.abspath(sys.argv[0]))
marks = os.environ["CV_INSTALLER_MARKS"]
with open(os.path.join(marks, "record.tmp"), "w") as f:
    f.write("\n".join(sys.argv) + "\n--\n%d %d %d\n" % (os.getpid(), os.getpgid(0), os.getsid(0)))
os.rename(os.path.join(marks, "record.tmp"), os.path.join(marks, "record"))
print("installer says hello", flush=True)
print("installer warns", file=sys.stderr, flush=True)
while not os.path.exists(os.path.join(marks, "go")):
    time.sleep(0.01)
open(os.path.join(marks, "outlived"), "w").close()
)";

// The app is played by a forked child that starts the installer and exits, which makes it possible
// to check the installer after its parent is gone. The script finds the marks folder through the
// environment, so the variable must be set before the fork.
TEST(UpdateInstaller, StartInstallerRunsItDetachedWithTheSwitches) {
    cvtest::TempHome home;
    cvtest::TempDir marks;
    ::setenv("CV_INSTALLER_MARKS", marks.Path().c_str(), 1);
    const std::string folder = UpdateInstaller::UpdateFolderUtf8();
    cvtest::MakeDirs(folder);
    const std::string installer = folder + "/Corvantis_Setup_v0.2.0.1.1.run";
    cvtest::WriteFile(installer, kInstallerScript);
    // Not executable on purpose: StartInstaller has to give the file mode 0700 itself, which is
    // checked further down.
    ASSERT_EQ(::chmod(installer.c_str(), 0600), 0);

    // "The app": a child that starts the installer and exits at once.
    const pid_t app = ::fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
        // The child leaves through _exit, so no destructor or exit handler of the copied test
        // process runs in it and touches the parent's folders.
        std::string error;
        ::_exit(UpdateInstaller::StartInstaller(Utf8ToWide(installer), error) ? 0 : 1);
    }
    int status = 0;
    // Once this returns the child is gone, so everything seen of the installer from here on
    // happens without its parent.
    ASSERT_EQ(::waitpid(app, &status, 0), app);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ModeOf(installer), 0700u);

    // The script writes another name and renames it to "record", so once the file exists it is
    // complete.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return cvtest::Exists(marks.Sub("record")); }));
    const std::string record = cvtest::ReadFile(marks.Sub("record"));
    const std::string logPath = folder + "/install.log";
    // The part before the separator is argv, one entry per line. "/SP-" ends in a single dash, so
    // its line is not mistaken for the "--" line.
    EXPECT_EQ(record.substr(0, record.find("--\n")),
              installer +
                  "\n/SILENT\n/SP-\n/SUPPRESSMSGBOXES\n/NORESTART\n/CLOSEAPPLICATIONS\n/CVUPDATE=1\n/LOG=" +
                  logPath + "\n");
    // The 3 skips "--" and its line break; the three numbers after it are the process, its group
    // and its session.
    long pid = 0, group = 0, session = 0;
    ASSERT_EQ(std::sscanf(record.c_str() + record.find("--\n") + 3, "%ld %ld %ld", &pid, &group, &session),
              3);
    // A group led by the installer and a session other than the test's keep signals meant for the
    // app's group or terminal away from it.
    EXPECT_EQ(group, pid);  // a group of its own
    EXPECT_NE(group, static_cast<long>(::getpgrp()));
    EXPECT_NE(session, static_cast<long>(::getsid(0)));
    // Only the standard descriptors, output and errors in the log.
    EXPECT_EQ(cvtest::ListDir("/proc/" + std::to_string(pid) + "/fd"),
              (std::vector<std::string>{"0", "1", "2"}));
    // The warning is printed and flushed last, so once it is in the log the greeting must be there
    // too.
    ASSERT_TRUE(cvtest::WaitUntil(
        [&] { return cvtest::ReadFile(logPath).find("installer warns") != std::string::npos; }));
    EXPECT_NE(cvtest::ReadFile(logPath).find("installer says hello"), std::string::npos);

    // Still running after the app is gone.
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0);
    // Lets the script leave its loop. Without this file it would keep running after the test.
    cvtest::WriteFile(marks.Sub("go"), "");
    EXPECT_TRUE(cvtest::WaitUntil([&] { return cvtest::Exists(marks.Sub("outlived")); }));
    ::unsetenv("CV_INSTALLER_MARKS");
}

TEST(UpdateInstaller, AnInstallerThatCannotStartSaysWhy) {
    cvtest::TempHome home;
    std::string error;
    EXPECT_FALSE(UpdateInstaller::StartInstaller(Utf8ToWide(home.Sub("missing.run")), error));
    // The failure comes back to the caller with its errno, here ENOENT for the missing file.
    EXPECT_EQ(error, "Could not start the installer (error " + std::to_string(ENOENT) + ").");

    // Not a program: a file with no interpreter line fails at exec.
    const std::string text = home.Sub("notes.run");
    cvtest::WriteFile(text, "just text\n");
    // Emptied so that the text of the first failure cannot pass for that of the second.
    error.clear();
    EXPECT_FALSE(UpdateInstaller::StartInstaller(Utf8ToWide(text), error));
    // ENOEXEC has to reach the caller as it is; a start through execvp or a shell would run the
    // text as a shell script instead.
    EXPECT_EQ(error, "Could not start the installer (error " + std::to_string(ENOEXEC) + ").");
}

}  // namespace
