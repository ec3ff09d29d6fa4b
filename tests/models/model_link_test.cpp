#include "models/model_link.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include <wx/fileconf.h>

#include "app/app_config.h"
#include "tests/support/python_run.h"
#include "tests/support/temp_home.h"

namespace {

const char* const kPaste = "Paste a link to a .gguf file first.";
const char* const kHttp = "Use an https:// link. Plain http downloads are not allowed.";
const char* const kNotWeb = "That doesn't look like a web link. It should start with https://";
const char* const kNoHost = "That link has no valid website name in it.";
const char* const kModelPage =
    "That's a model page, not a file. On Hugging Face open \"Files and versions\", click the .gguf file you "
    "want, and copy that link.";
const char* const kNotGguf = "That link isn't a .gguf file. Corvantis can only download GGUF model files.";
const char* const kWindows = "The file name in that link can't be used on Windows.";

std::string SplitText(const std::string& name) {
    return "This model is split into several files (" + name +
           "). Split models aren't supported here yet. Pick a single-file .gguf, or download every part in "
           "your "
           "browser and put them in the models folder.";
}

struct LinkCase {
    std::string input;
    std::string url;    // expected link when accepted
    std::string name;   // expected file name when accepted
    std::string error;  // expected sentence when refused
};

void ExpectCases(const std::vector<LinkCase>& cases, const ModelHubHosts& hub) {
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.input);
        const ParsedModelLink parsed = ParseModelLink(c.input, hub);
        if (c.error.empty()) {
            EXPECT_TRUE(parsed.ok);
            EXPECT_EQ(parsed.url, c.url);
            EXPECT_EQ(parsed.fileName, c.name);
            EXPECT_EQ(parsed.error, "");
        } else {
            EXPECT_FALSE(parsed.ok);
            EXPECT_EQ(parsed.error, c.error);
            EXPECT_EQ(parsed.url, "");
            EXPECT_EQ(parsed.fileName, "");
        }
    }
}

TEST(ParseModelLink, PublicHubAndOtherHosts) {
    const ModelHubHosts hub = ModelHubHostsFor("https://huggingface.co");
    const std::string resolved = "https://huggingface.co/o/r/resolve/main/m.gguf";
    ExpectCases(
        {
            // Surroundings a paste brings along.
            {"  https://huggingface.co/o/r/blob/main/m.gguf\r\n", resolved, "m.gguf", ""},
            {"\"<https://huggingface.co/o/r/resolve/main/m.gguf>\"", resolved, "m.gguf", ""},
            {"'\thttps://example.com/m.gguf'", "https://example.com/m.gguf", "m.gguf", ""},
            {"", "", "", kPaste},
            {" \t\r\n\"'<>", "", "", kPaste},
            // Scheme.
            {"HTTPS://example.com/M.GGUF", "https://example.com/M.GGUF", "M.GGUF", ""},
            {"HTTP://example.com/m.gguf", "", "", kHttp},
            {"http://huggingface.co/o/r/blob/main/m.gguf", "", "", kHttp},
            {"ftp://example.com/m.gguf", "", "", kNotWeb},
            {"huggingface.co/o/r/blob/main/m.gguf", "", "", kNotWeb},
            // Authority.
            {"https://", "", "", kNoHost},
            {"https://user:secret@example.com/m.gguf", "", "", kNoHost},
            {"https://:8443/m.gguf", "", "", kNoHost},
            {"https://example.com:8443/files/m.gguf", "https://example.com:8443/files/m.gguf", "m.gguf", ""},
            // Hub file pages become direct links; the host stays as typed.
            {"https://huggingface.co/o/r/blob/main/m.gguf#top", resolved, "m.gguf", ""},
            {"https://huggingface.co/o/r/blob/main/m.gguf?download=true#x", resolved + "?download=true",
             "m.gguf", ""},
            {"https://HuggingFace.CO/o/r/blob/main/m.gguf", "https://HuggingFace.CO/o/r/resolve/main/m.gguf",
             "m.gguf", ""},
            {"https://www.huggingface.co/o/r/blob/v1.2/sub/dir/m.gguf",
             "https://www.huggingface.co/o/r/resolve/v1.2/sub/dir/m.gguf", "m.gguf", ""},
            {"https://hf.co/o/r/blob/main/m.gguf", "https://hf.co/o/r/resolve/main/m.gguf", "m.gguf", ""},
            {"https://huggingface.co:443/o/r/blob/main/m.gguf",
             "https://huggingface.co:443/o/r/resolve/main/m.gguf", "m.gguf", ""},
            {"https://huggingface.co/o/r", "", "", kModelPage},
            {"https://huggingface.co/o/r/tree/main", "", "", kModelPage},
            {"https://huggingface.co/o/r/resolve/main/", "", "", kModelPage},
            {"https://huggingface.co/o/r/BLOB/main/m.gguf", "", "", kModelPage},
            {"https://huggingface.co", "", "", kModelPage},
            {"https://huggingface.co?x=/o/r/blob/main/m.gguf", "", "", kModelPage},
            // Other hosts keep their path, blob and all.
            {"https://example.com/o/r/blob/main/m.gguf", "https://example.com/o/r/blob/main/m.gguf", "m.gguf",
             ""},
            {"https://example.com?x=/y.gguf", "", "", kNotGguf},
            {"https://example.com/", "", "", kNotGguf},
            {"https://example.com", "", "", kNotGguf},
            {"https://example.com/m.bin", "", "", kNotGguf},
            {"https://example.com/m.gguf.part", "", "", kNotGguf},
            // Names are decoded; the link keeps its escapes.
            {"https://example.com/My%20Model.gguf", "https://example.com/My%20Model.gguf", "My Model.gguf",
             ""},
            {"https://example.com/%zz.gguf", "https://example.com/%zz.gguf", "%zz.gguf", ""},
            {"https://example.com/%C3%A9t%C3%A9.GGUF", "https://example.com/%C3%A9t%C3%A9.GGUF",
             "\xC3\xA9t\xC3\xA9.GGUF", ""},
            {"https://example.com/m.gguf?sig=a%2Fb", "https://example.com/m.gguf?sig=a%2Fb", "m.gguf", ""},
            {"https://example.com/a%2Fb.gguf", "", "", kWindows},
            {"https://example.com/a%5Cb.gguf", "", "", kWindows},
            {"https://example.com/a%00b.gguf", "", "", kWindows},
            {"https://example.com/a%3Ab.gguf", "", "", kWindows},
            {"https://example.com/a*b.gguf", "", "", kWindows},
            {"https://example.com/a|b.gguf", "", "", kWindows},
            // Split parts.
            {"https://example.com/m-00001-of-00003.gguf", "", "", SplitText("m-00001-of-00003.gguf")},
            {"https://huggingface.co/o/r/blob/main/M-00002-OF-00003.GGUF", "", "",
             SplitText("M-00002-OF-00003.GGUF")},
            {"https://example.com/m-1-of-3.gguf", "https://example.com/m-1-of-3.gguf", "m-1-of-3.gguf", ""},
        },
        hub);
}

TEST(ParseModelLink, TheConfiguredHubIsTheOneRecognised) {
    const ModelHubHosts hub = ModelHubHostsFor("https://127.0.0.1:9443/");
    EXPECT_EQ(hub.baseUrl, "https://127.0.0.1:9443");
    EXPECT_EQ(hub.mainHost, "127.0.0.1");
    EXPECT_TRUE(hub.Contains("127.0.0.1"));
    EXPECT_FALSE(hub.Contains("huggingface.co"));
    EXPECT_FALSE(hub.Contains("hf.co"));
    ExpectCases(
        {
            {"https://127.0.0.1:9443/o/r/blob/main/m.gguf", "https://127.0.0.1:9443/o/r/resolve/main/m.gguf",
             "m.gguf", ""},
            {"https://127.0.0.1:9443/o/r", "", "", kModelPage},
            // The public hub is an ordinary host now.
            {"https://huggingface.co/o/r/blob/main/m.gguf", "https://huggingface.co/o/r/blob/main/m.gguf",
             "m.gguf", ""},
            {"https://huggingface.co/o/r", "", "", kNotGguf},
        },
        hub);
    EXPECT_EQ(ModelHubFileUrl(hub, "owner", "repo", "m.gguf"),
              "https://127.0.0.1:9443/owner/repo/resolve/main/m.gguf");

    const ModelHubHosts pub = ModelHubHostsFor("https://www.HuggingFace.co");
    EXPECT_EQ(pub.mainHost, "huggingface.co");
    EXPECT_EQ(pub.wwwHost, "www.huggingface.co");
    EXPECT_EQ(pub.shortHost, "hf.co");
    EXPECT_FALSE(ModelHubHostsFor("not a url").Contains(""));
}

TEST(ParseModelLink, HubHostsFollowTheSetting) {
    cvtest::TempHome home;
    EXPECT_EQ(CurrentModelHubHosts().mainHost, "huggingface.co");
    EXPECT_TRUE(ParseModelLink("https://hf.co/o/r").error == kModelPage);
    {
        auto config = OpenConfig();
        config->Write("ModelHubBaseUrl", "https://hub.example.test:8443/");
        config->Flush();
    }
    const ModelHubHosts hub = CurrentModelHubHosts();
    EXPECT_EQ(hub.mainHost, "hub.example.test");
    EXPECT_EQ(LastModelHubHosts().baseUrl, "https://hub.example.test:8443");
    EXPECT_EQ(ParseModelLink("https://hub.example.test:8443/o/r").error, kModelPage);
    EXPECT_EQ(ParseModelLink("https://hf.co/o/r").error, kNotGguf);
    EXPECT_EQ(ModelHubFileUrl(hub, "o", "r", "f.gguf"),
              "https://hub.example.test:8443/o/r/resolve/main/f.gguf");
}

TEST(PercentDecode, MatchesPythonOnRandomText) {
    EXPECT_EQ(PercentDecode("a%20b+c%2"), "a b+c%2");
    EXPECT_EQ(PercentDecode("%"), "%");
    EXPECT_EQ(PercentDecode("%4"), "%4");
    EXPECT_EQ(PercentDecode("%41%4a%4A%g1"), "AJJ%g1");
    EXPECT_EQ(PercentDecode(std::string("%00x", 4)), std::string("\0x", 2));

    std::mt19937 random(20261227);
    const std::string alphabet = "%%%%0123456789abcdefABCDEFgGxz+ ~/\xC3\xA9\xFF";
    std::vector<std::string> inputs;
    std::vector<std::string> hexArgs;
    for (int i = 0; i < 400; ++i) {
        std::string text;
        const int length = static_cast<int>(random() % 24);
        for (int k = 0; k < length; ++k) text.push_back(alphabet[random() % alphabet.size()]);
        inputs.push_back(text);
        std::string hex;
        for (unsigned char c : text) {
            static const char* digits = "0123456789abcdef";
            hex.push_back(digits[c >> 4]);
            hex.push_back(digits[c & 15]);
        }
        hexArgs.push_back(hex.empty() ? "-" : hex);
    }
    const std::string out = cvtest::PythonOutput(
        "import sys, urllib.parse\n"
        "for h in sys.argv[1:]:\n"
        "    b = b'' if h == '-' else bytes.fromhex(h)\n"
        "    r = urllib.parse.unquote_to_bytes(b).hex()\n"
        "    print(r if r else '-')\n",
        hexArgs);
    std::istringstream lines(out);
    std::string line;
    size_t index = 0;
    for (; std::getline(lines, line) && index < inputs.size(); ++index) {
        std::string expected;
        if (line != "-")
            for (size_t k = 0; k + 1 < line.size(); k += 2)
                expected.push_back(static_cast<char>(std::stoi(line.substr(k, 2), nullptr, 16)));
        EXPECT_EQ(PercentDecode(inputs[index]), expected) << "input " << index;
    }
    EXPECT_EQ(index, inputs.size()) << out.substr(0, 400);
}

TEST(IsSplitGgufName, PatternAtTheEndOnly) {
    EXPECT_TRUE(IsSplitGgufName("m-00001-of-00003.gguf"));
    EXPECT_TRUE(IsSplitGgufName("-00001-of-00003.gguf"));  // the stem may be the pattern alone
    EXPECT_FALSE(IsSplitGgufName("m-1-of-3.gguf"));
    EXPECT_FALSE(IsSplitGgufName("m-00001-of-0003.gguf"));
    EXPECT_FALSE(IsSplitGgufName("m-0000a-of-00003.gguf"));
    EXPECT_FALSE(IsSplitGgufName("m_00001-of-00003.gguf"));
    EXPECT_FALSE(IsSplitGgufName("m-00001-to-00003.gguf"));
    EXPECT_FALSE(IsSplitGgufName("m-00001-of-00003.gguf.bin"));
    EXPECT_FALSE(IsSplitGgufName("m-00001-of-00003.GGUF"));  // the caller lower-cases
    EXPECT_FALSE(IsSplitGgufName(".gguf"));
}

TEST(FormatDownloadSize, UnitsAndRounding) {
    const std::vector<std::pair<uint64_t, std::string>> cases = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1024 * 1024 - 1, "1024.0 KB"},
        {5410000000ULL, "5.0 GB"},
        {4939212390ULL, "4.6 GB"},
        {1ULL << 40, "1.0 TB"},
        {1ULL << 60, "1048576.0 TB"},
        {UINT64_MAX, "16777216.0 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDownloadSize(c.first), c.second) << c.first;
}

}  // namespace
