// The download engine's pieces that need no network: the magic decided
// across short reads, temporary names, the Host header, and the texts.

#include "models/model_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include "app/path_helpers.h"
#include "tests/support/temp_home.h"

namespace {

// The checker carries its match across calls, so the four magic bytes may arrive in any split.
// Here "G", nothing and "GU" leave three bytes matched, then the "F" that opens the five-byte
// block completes "GGUF" and the four "x" bytes after it play no part.
TEST(GgufMagicCheck, DecidesAcrossShortBlocks) {
    GgufMagicCheck split;
    EXPECT_EQ(split.Feed("G", 1), GgufMagicCheck::State::Undecided);
    // A zero-length block must neither advance the match nor decide it.
    EXPECT_EQ(split.Feed("", 0), GgufMagicCheck::State::Undecided);
    EXPECT_EQ(split.Feed("GU", 2), GgufMagicCheck::State::Undecided);
    EXPECT_EQ(split.Feed("Fxxxx", 5), GgufMagicCheck::State::Gguf);
    EXPECT_EQ(split.Feed("<html>", 6), GgufMagicCheck::State::Gguf);  // decided once

    // A matching prefix stays undecided however long it is. Only the fourth byte, "G" where "F" is
    // needed, turns it into a refusal.
    GgufMagicCheck wrong;
    EXPECT_EQ(wrong.Feed("GGU", 3), GgufMagicCheck::State::Undecided);
    EXPECT_EQ(wrong.Feed("G", 1), GgufMagicCheck::State::NotGguf);
    GgufMagicCheck html;
    EXPECT_EQ(html.Feed("<!DOCTYPE html>", 15), GgufMagicCheck::State::NotGguf);
    // The magic is compared byte for byte, so case matters.
    GgufMagicCheck lower;
    EXPECT_EQ(lower.Feed("gguf", 4), GgufMagicCheck::State::NotGguf);
}

// The name is the destination, ".download.", the process id and a counter. The pid keeps two
// running processes apart, and the counter separates calls within one process.
TEST(DownloadTempPath, BesideTheDestinationAndNeverTheSame) {
    const std::string prefix =
        "/m/x.gguf.download." + std::to_string(static_cast<long long>(::getpid())) + ".";
    const std::string a = DownloadTempPath("/m/x.gguf");
    const std::string b = DownloadTempPath("/m/x.gguf");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It has to be fatal: on a shorter string the substr calls below would throw.
    ASSERT_EQ(a.rfind(prefix, 0), 0u);
    ASSERT_EQ(b.rfind(prefix, 0), 0u);
    EXPECT_NE(a, b);
    // The step of exactly one holds only while nothing else in the process asks for a temporary
    // name between the two calls.
    EXPECT_EQ(std::stoull(b.substr(prefix.size())), std::stoull(a.substr(prefix.size())) + 1);
}

TEST(DownloadHostHeader, PortKeptUnlessDefault) {
    EXPECT_EQ(DownloadHostHeader("huggingface.co", 443), "huggingface.co");
    EXPECT_EQ(DownloadHostHeader("hub.example", 8443), "hub.example:8443");
    // An IPv6 literal needs brackets, or its own colons could not be told from the one before the
    // port. They stay even when the port is dropped.
    EXPECT_EQ(DownloadHostHeader("::1", 8443), "[::1]:8443");
    EXPECT_EQ(DownloadHostHeader("::1", 443), "[::1]");
}

// The gated text needs both a 401 or 403 and a hub host in the URL. The same 403 from
// cdn.example.com gives the plain refusal, and so does text that does not parse as a URL.
TEST(ExplainDownloadHttpError, GatedOnlyOnTheHub) {
    const ModelHubHosts hub = ModelHubHostsFor("https://huggingface.co");
    const std::string gated =
        "This model is gated: Hugging Face requires signing in and accepting its license before downloading, "
        "and "
        "Corvantis can't sign in for you. Look for a community upload of the same model (for example from "
        "bartowski or unsloth).";
    struct Case {
        int status;
        std::string reason;
        std::string url;
        std::string text;
    };
    // Host matching ignores case and accepts hf.co and the www name beside the configured host.
    // The reason phrase shows only in the fallback text, which also covers a success code such as
    // 206.
    const std::vector<Case> cases = {
        {403, "Forbidden", "https://huggingface.co/o/r/resolve/main/m.gguf", gated},
        {401, "Unauthorized", "https://HF.co/o/r/resolve/main/m.gguf", gated},
        {403, "Forbidden", "https://www.huggingface.co/x", gated},
        {403, "Forbidden", "https://cdn.example.com/m.gguf", "The server refused access (HTTP 403)."},
        {401, "", "not a url at all", "The server refused access (HTTP 401)."},
        {404, "Not Found", "https://huggingface.co/x",
         "File not found (HTTP 404). Check the link: it should point to a single .gguf file."},
        {429, "Too Many Requests", "https://x.example/",
         "The server is rate-limiting downloads (HTTP 429). Wait a few minutes and try again."},
        {500, "Internal Server Error", "https://x.example/",
         "Server returned HTTP 500 Internal Server Error"},
        {206, "Partial Content", "https://x.example/", "Server returned HTTP 206 Partial Content"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExplainDownloadHttpError(c.status, c.reason, c.url, hub), c.text) << c.url;
}

TEST(DownloadTexts, CertificateHintAndSystemErrors) {
    const std::string hint =
        "\n\nThis looks like an HTTPS certificate problem. It can happen on work/company networks, antivirus "
        "web "
        "filtering, or proxy-inspected traffic.\n\nTry downloading the model in your browser and placing the "
        ".gguf "
        "file in the Corvantis models folder, or try again from another network.";
    // The hint is added after the original message, which stays unchanged in front, so the
    // technical detail is kept.
    EXPECT_EQ(WxToUtf8(AppendCertificateHint(
                  "SSL Exception: error:0A000086:SSL routines::certificate verify failed")),
              "SSL Exception: error:0A000086:SSL routines::certificate verify failed" + hint);
    EXPECT_EQ(WxToUtf8(AppendCertificateHint("x certificate verify failed")),
              "x certificate verify failed" + hint);
    EXPECT_EQ(WxToUtf8(AppendCertificateHint("Timeout")), "Timeout");
    EXPECT_EQ(WxToUtf8(AppendCertificateHint("ssl routines")), "ssl routines");  // case-sensitive

    // Zero means no error and gives no text. A number the system has no message for falls back to
    // the bare number instead of the C library's own wording.
    EXPECT_EQ(SystemErrorText(0), "");
    EXPECT_EQ(SystemErrorText(EISDIR), "Is a directory");
    EXPECT_EQ(SystemErrorText(99999), "System error 99999");
}

// A name that does not resolve, in each form POCO throws it, says what the
// user can act on and names the host of the hop that failed.
TEST(DownloadTexts, AnUnresolvedNameSaysWhatToCheck) {
    const std::string url = "https://huggingface.co/owner/repo/resolve/main/model.gguf";
    const std::string reach =
        "Could not reach huggingface.co: no network connection or the name cannot be resolved.";
    // POCO derives the other two exceptions below from DNSException, so the base class itself has
    // to be recognised too.
    EXPECT_EQ(DownloadExceptionText(
                  Poco::Net::DNSException("Temporary DNS error while resolving", "huggingface.co"), url),
              reach);
    EXPECT_EQ(DownloadExceptionText(Poco::Net::HostNotFoundException("huggingface.co"), url), reach);
    EXPECT_EQ(DownloadExceptionText(Poco::Net::NoAddressFoundException("huggingface.co"), url), reach);
    // The exception names "x" but the text names cdn.example: the host comes from the URL
    // argument, so a caller following redirects must pass the URL of the current hop.
    EXPECT_EQ(DownloadExceptionText(Poco::Net::HostNotFoundException("x"), "https://cdn.example/f"),
              "Could not reach cdn.example: no network connection or the name cannot be resolved.");
    // Other failures keep POCO's words.
    EXPECT_EQ(DownloadExceptionText(Poco::TimeoutException("read"), url), "Timeout: read");
}

// The result tells whether the path is free of a file afterwards, not whether something was
// deleted. An empty path counts as done, so cleanup can run before any name was chosen.
TEST(RemoveFileQuietly, GoneCountsAsDone) {
    cvtest::TempDir dir;
    EXPECT_TRUE(RemoveFileQuietly(""));
    EXPECT_TRUE(RemoveFileQuietly(dir.Sub("absent")));
    cvtest::WriteFile(dir.Sub("present"), "x");
    EXPECT_TRUE(RemoveFileQuietly(dir.Sub("present")));
    EXPECT_FALSE(cvtest::Exists(dir.Sub("present")));
    // The folder is left empty on purpose: C's remove() would delete an empty directory, so only a
    // call limited to files passes here.
    cvtest::MakeDirs(dir.Sub("folder"));
    EXPECT_FALSE(RemoveFileQuietly(dir.Sub("folder")));  // never a folder
    EXPECT_TRUE(cvtest::Exists(dir.Sub("folder")));
}

}  // namespace
