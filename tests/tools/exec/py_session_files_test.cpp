#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_home.h"
#include "tools/exec/output_capture.h"
#include "tools/exec/py_session.h"
#include "tools/exec/py_session_files.h"

namespace {

off_t SizeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string Cwd() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

TEST(PySessionKeyTest, FoldsTheSpellingsOfOneFolderAndNothingElse) {
    const std::string cwd = Cwd();
    ASSERT_FALSE(cwd.empty());
    struct Case {
        std::string workspace;
        std::string key;
    };
    const Case cases[] = {
        {"", ""},
        {"/Work/Proj/", "/Work/Proj"},
        {"/Work//Proj///", "/Work/Proj"},
        {"/Work/./x/../Proj", "/Work/Proj"},
        {"/Work/Proj/..", "/Work"},
        {"/../..", "/"},
        {"/", "/"},
        // Case is kept, a backslash is a character of the name.
        {"/work/proj", "/work/proj"},
        {"/Work\\Proj\\", "/Work\\Proj\\"},
        {"rel/dir/", cwd == "/" ? "/rel/dir" : cwd + "/rel/dir"},
        {".", cwd},
    };
    for (const Case& c : cases) EXPECT_EQ(NormalizeSessionKey(c.workspace), c.key) << c.workspace;
}

TEST(PyFrameHeaderTest, TheLineFeedAndLengthRules) {
    const std::string pad32 = "CVPY1 " + std::string(25, '0') + "7";  // 32 bytes, length 7
    struct Case {
        std::string buffer;
        int result;
        size_t header;
        size_t payload;
        std::string error;
    };
    const Case cases[] = {
        {"CVPY1 2\n{}", 1, 8, 2, ""},
        {"CVPY1 0\n", 1, 8, 0, ""},
        {"CVPY1 12", 0, 0, 0, ""},
        {pad32 + "\n", 1, 33, 7, ""},
        {pad32 + "0\n", -1, 0, 0, "protocol desync: bad frame header"},
        {std::string(64, 'x'), 0, 0, 0, ""},
        {std::string(65, 'x'), -1, 0, 0, "protocol desync: no frame header in first 64 bytes"},
        {"CVPY2 2\n{}", -1, 0, 0, "protocol desync: bad frame header"},
        {"CVP\n", -1, 0, 0, "protocol desync: bad frame header"},
        {"CVPY1 33554432\n", 1, 15, 33554432, ""},
        {"CVPY1 33554433\n", -1, 0, 0, "protocol desync: bad frame length '33554433'"},
        {"CVPY1 \n", -1, 0, 0, "protocol desync: bad frame length ''"},
        {"CVPY1 12x\n", -1, 0, 0, "protocol desync: bad frame length '12x'"},
        {"CVPY1 -1\n", -1, 0, 0, "protocol desync: bad frame length '-1'"},
        {"CVPY1 99999999999999999999999\n", -1, 0, 0,
         "protocol desync: bad frame length '99999999999999999999999'"},
    };
    for (const Case& c : cases) {
        size_t header = 0, payload = 0;
        std::string error;
        EXPECT_EQ(ParseFrameHeader(c.buffer, header, payload, error), c.result) << c.buffer;
        EXPECT_EQ(error, c.error) << c.buffer;
        if (c.result == 1) {
            EXPECT_EQ(header, c.header) << c.buffer;
            EXPECT_EQ(payload, c.payload) << c.buffer;
        }
    }
}

// The reader over a pipe whose writer has ended: a whole frame is read, a
// cut one is a pipe error at once (never a wait for the deadline), a bad
// header a desync.
TEST(PyFrameReaderTest, AStreamThatEndsInsideAFrameIsAPipeError) {
    struct Case {
        std::string stream;
        int result;
        std::string payload;
    };
    const Case cases[] = {
        {"CVPY1 2\n{}CVPY1 1\nx", kPyFrameRead, "{}"},
        {"CVPY1 0\n", kPyFrameRead, ""},
        {"CVPY1 11\n{\"ok\":tr", kPyFramePipeError, ""},
        {"CVPY1 5", kPyFramePipeError, ""},
        {"", kPyFramePipeError, ""},
        {"CVPY1 x\n", kPyFrameDesync, ""},
        {std::string(65, 'x'), kPyFrameDesync, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], c.stream.data(), c.stream.size()), static_cast<ssize_t>(c.stream.size()));
        ::close(fds[1]);
        ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        PyFrameSource source;
        source.fd = fds[0];
        std::string payload, error;
        // A deadline an hour away: the test would hang, not pass, on a wait.
        EXPECT_EQ(ReadFrameFrom(source, nullptr, MonotonicSeconds() + 3600, payload, error), c.result);
        if (c.result == kPyFrameRead)
            EXPECT_EQ(payload, c.payload);
        else
            EXPECT_FALSE(error.empty());
        ::close(fds[0]);
    }
}

TEST(PyCaptureFileTest, TrimKeepsFourMebibytesAndOneByteAndNeverFollowsALink) {
    cvtest::TempDir dir;
    struct Case {
        size_t size;
        off_t after;
    };
    const Case cases[] = {{4194305, 4194305}, {4194306, 4194305}, {5 << 20, 4194305}, {10, 10}};
    for (const Case& c : cases) {
        const std::string path = dir.Sub("out.log");
        cvtest::WriteFile(path, std::string(c.size, 'a'));
        TrimCaptureFile(path);
        EXPECT_EQ(SizeOf(path), c.after) << c.size;
    }
    const std::string target = dir.Sub("elsewhere.bin");
    cvtest::WriteFile(target, std::string(4194400, 'b'));
    const std::string link = dir.Sub("err.log");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    TrimCaptureFile(link);
    EXPECT_EQ(SizeOf(target), 4194400);
    TrimCaptureFile(dir.Sub("missing.log"));
}

TEST(PyCaptureFileTest, HeadReadsAQuarterMebibyteAndSaysWhenThereWasMore) {
    cvtest::TempDir dir;
    struct Case {
        size_t size;
        size_t read;
        bool truncated;
    };
    const Case cases[] = {{0, 0, false}, {100, 100, false}, {262144, 262144, false}, {262145, 262144, true}};
    for (const Case& c : cases) {
        const std::string path = dir.Sub("out.log");
        cvtest::WriteFile(path, std::string(c.size, 'z'));
        bool truncated = !c.truncated;
        EXPECT_EQ(ReadCaptureFileHead(path, truncated).size(), c.read) << c.size;
        EXPECT_EQ(truncated, c.truncated) << c.size;
    }
    cvtest::WriteFile(dir.Sub("bad.log"), "ok \xff\xc3(!");
    bool truncated = true;
    EXPECT_EQ(ReadCaptureFileHead(dir.Sub("bad.log"), truncated),
              "ok ?"
              "?(!");
    EXPECT_FALSE(truncated);

    // A link and a missing file read as nothing.
    ASSERT_EQ(::symlink(dir.Sub("out.log").c_str(), dir.Sub("link.log").c_str()), 0);
    truncated = true;
    EXPECT_EQ(ReadCaptureFileHead(dir.Sub("link.log"), truncated), "");
    EXPECT_FALSE(truncated);
    EXPECT_EQ(ReadCaptureFileHead(dir.Sub("missing.log"), truncated), "");
}

TEST(PyCaptureFileTest, InvalidUtf8BecomesQuestionMarks) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"a\x80z", "a?z"},                  // stray continuation byte
        {"\xf8\x88\x80\x80\x80", "?????"},  // 11111xxx leads nothing
        {"\xe2\x82", "??"},                 // runs past the end
        {"\xe2(\xac", "?(?"},               // a wrong following byte
        {"\xc0\xaf", "\xc0\xaf"},           // overlong forms are not looked at
        {"\xed\xa0\x80", "\xed\xa0\x80"},   // nor surrogates
    };
    for (const Case& c : cases) EXPECT_EQ(ReplaceInvalidUtf8(c.in), c.out);
}

TEST(PySessionFolderTest, FolderIsNewAndPrivateScriptIsExactAndDeletionRemovesLinksNotTargets) {
    cvtest::TempHome home;
    std::string error;
    const std::string first = CreateSessionTempDir(error);
    ASSERT_FALSE(first.empty()) << error;
    const std::string second = CreateSessionTempDir(error);
    ASSERT_FALSE(second.empty()) << error;
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(home.Sub("run/corvantis/PySessions/s"), 0), 0u) << first;
    for (const std::string& folder : {home.Sub("run/corvantis"), PySessionsFolder(), first}) {
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }

    const std::string script = first + "/cv_kernel.py";
    ASSERT_TRUE(WriteKernelScript(script, error)) << error;
    struct stat st {};
    ASSERT_EQ(::lstat(script.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const std::string written = cvtest::ReadFile(script);
    EXPECT_EQ(written, cvtest::ReadFile(CV_KERNEL_SOURCE));
    EXPECT_EQ(written.size(), kCvKernelScriptSize);
    EXPECT_EQ(written.rfind("\n# cv_kernel.py \xe2\x80\x94 Corvantis persistent Python session kernel (v2).\n"
                            "# Written and managed by Corvantis; do not edit or run by hand.\n",
                            0),
              0u);
    // Written once: a second write never replaces what is there.
    EXPECT_FALSE(WriteKernelScript(script, error));
    EXPECT_NE(error.find("(error 17, EEXIST)"), std::string::npos) << error;

    // A planted link in place of the script is neither written through nor
    // followed by the deletion.
    const std::string victim = home.Sub("victim.txt");
    cvtest::WriteFile(victim, "keep");
    const std::string planted = second + "/cv_kernel.py";
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
    EXPECT_FALSE(WriteKernelScript(planted, error));
    EXPECT_EQ(cvtest::ReadFile(victim), "keep");
    ASSERT_EQ(::symlink(victim.c_str(), (second + "/out.log").c_str()), 0);
    DeleteSessionFiles(second);
    EXPECT_FALSE(cvtest::Exists(second));
    EXPECT_EQ(cvtest::ReadFile(victim), "keep");

    cvtest::WriteFile(first + "/out.log", "o");
    cvtest::WriteFile(first + "/err.log", "e");
    DeleteSessionFiles(first);
    EXPECT_FALSE(cvtest::Exists(first));
    DeleteSessionFiles("");
}

TEST(PySessionFolderTest, ALinkPlantedForTheParentIsRefused) {
    cvtest::TempHome home;
    cvtest::MakeDirs(home.Sub("run/corvantis"));
    ::chmod(home.Sub("run/corvantis").c_str(), 0700);
    const std::string elsewhere = home.Sub("elsewhere");
    cvtest::MakeDirs(elsewhere);
    ASSERT_EQ(::symlink(elsewhere.c_str(), home.Sub("run/corvantis/PySessions").c_str()), 0);
    std::string error;
    EXPECT_EQ(CreateSessionTempDir(error), "");
    EXPECT_EQ(error.rfind("could not create session temp dir ", 0), 0u) << error;
    EXPECT_TRUE(cvtest::ListDir(elsewhere).empty());
}

}  // namespace
