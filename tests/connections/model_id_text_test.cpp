#include "connections/model_id_text.h"

#include <gtest/gtest.h>

#include "app/path_helpers.h"

namespace {

using Entry = EndpointStore::ModelEntry;

wxString Text(const std::string& utf8) {
    return Utf8ToWx(utf8);
}

// id | name | flags, one line per entry, so a failure shows every field.
std::string Describe(const std::vector<Entry>& models) {
    std::string out;
    for (const Entry& m : models)
        out += m.id + " | " + m.displayName + " |" + (m.imageOutput ? " image" : "") +
               (m.noTools ? " no-tools" : "") + (m.showInPicker ? "" : " hidden") + "\n";
    return out;
}

const char* const kFiveLines =
    "gpt-4o\n"
    "\n"
    "openai/gpt-image-1 [TEXT] [no-tools]\n"
    "my-model = \"My \\\"quoted\\\" model\" [image]\n"
    "gpt-4o = Fast";

}  // namespace

TEST(ModelIdText, FiveLineExampleParsesToThreeEntriesAndRoundTrips) {
    const std::vector<Entry> parsed = ParseModelIdLines(Text(kFiveLines));
    const std::string expected =
        "gpt-4o | Fast |\n"
        "openai/gpt-image-1 | GPT Image 1 | no-tools\n"
        "my-model | My \"quoted\" model | image\n";
    EXPECT_EQ(Describe(parsed), expected);

    const wxString formatted = FormatModelIdLines(parsed);
    EXPECT_EQ(WxToUtf8(formatted),
              "gpt-4o = \"Fast\"\n"
              "openai/gpt-image-1 = \"GPT Image 1\" [text] [no-tools]\n"
              "my-model = \"My \\\"quoted\\\" model\" [image]\n");
    EXPECT_EQ(Describe(ParseModelIdLines(formatted)), expected);
}

TEST(ModelIdText, LinesAndTags) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        // Lines that name nothing are skipped, without an error.
        {"= name\n[image] [no-tools]\n  \t\r\n", ""},
        {"\t model-a \r\nmodel-b", "model-a | Model A |\nmodel-b | Model B |\n"},
        // Inner spaces stay part of an id; a tag inside the line is text.
        {"my model [image] tail", "my model [image] tail | My model [image] tail |\n"},
        // The rightmost of several image tags wins; tags repeat in any case.
        {"m [image] [TEXT]\nn [text][Image][NO-TOOLS]", "m | M |\nn | N | image no-tools\n"},
        // A quoted name followed by more text keeps its raw text.
        {"m = \"Quoted\" extra", "m | \"Quoted\" extra |\n"},
        {"m = \"unclosed", "m | \"unclosed |\n"},
        {"m = \"Spaced\"   ", "m | Spaced |\n"},
        {"m = \"back\\\\slash\"", "m | back\\slash |\n"},
        // An empty name is made from the id; only the first "=" splits.
        {"vendor/some-model =  ", "vendor/some-model | Some Model |\n"},
        {"m = a = b", "m | a = b |\n"},
        {"m = \"\"", "m | M |\n"},
        // Untagged, the id decides the image flag.
        {"x/gpt-image-1", "x/gpt-image-1 | GPT Image 1 | image\n"},
        // A later line replaces name and flags in place; ids are case-sensitive.
        {"a [no-tools]\nb\nA\na = Again", "a | Again |\nb | B |\nA | A |\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Describe(ParseModelIdLines(Text(c.text))), c.expected) << c.text;
}

TEST(ModelIdText, FormattingKeepsFlagsAndSkipsHiddenEntries) {
    const std::vector<Entry> models = {
        {"gpt-image-1", "", false, false, true},
        {"gpt-4o", "", false, false, true},
        {"hidden", "Hidden", true, true, false},
        {"a=b", "", false, true, true},
        {"ü-model", "Ünïcode \\ \"name\"", true, false, true},
    };
    const wxString text = FormatModelIdLines(models);
    EXPECT_EQ(WxToUtf8(text),
              "gpt-image-1 [text]\n"
              "gpt-4o\n"
              "a=b [no-tools]\n"
              "ü-model = \"Ünïcode \\\\ \\\"name\\\"\" [image]\n");
    // Empty names come back from the id; an id holding "=" splits there.
    EXPECT_EQ(Describe(ParseModelIdLines(text)),
              "gpt-image-1 | GPT Image 1 |\n"
              "gpt-4o | GPT 4o |\n"
              "a | b | no-tools\n"
              "ü-model | Ünïcode \\ \"name\" | image\n");

    EXPECT_TRUE(FormatModelIdLines({{"hidden", "H", false, false, false}}).empty());
    EXPECT_TRUE(FormatModelIdLines({}).empty());
}

TEST(ModelIdText, TrimToUtf8TrimsEveryKindOfWhiteSpace) {
    EXPECT_EQ(TrimToUtf8(Text(" \t\r\n sk-ünï key \n\t")), "sk-ünï key");
    EXPECT_EQ(TrimToUtf8(Text("   ")), "");
}
