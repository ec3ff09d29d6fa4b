/*
 * Checks how a chat request is cut down to its context budget. BuildChatRequestJson replaces the
 * oldest tool results, and with native calls also long old arguments, by short notes, while the
 * stored history stays whole. With a working folder set, the removed text is first saved under
 * Vars in a file named after its hash, and the note points there. The ContextFitting tests run
 * whole requests; the ElidedText tests call the helpers that write and recognise the notes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "conversation/chat_history.h"
#include "conversation/content_hash.h"
#include "conversation/conversation_file.h"
#include "conversation/context_fitting.h"
#include "conversation/elided_text.h"
#include "conversation/json_text.h"
#include "tests/conversation/python_json.h"
#include "tests/support/temp_home.h"

namespace {

// Builds a tool result of exactly the given size. The loop stops at least 40 bytes short and no
// line is that long, so there is room left for the z padding. The size must cover head and foot,
// or the unsigned subtraction wraps around. The status line says 6.0 KB whatever the real size.
std::string ToolResult(const std::string& tool, int i, size_t bytes) {
    const std::string head =
        "[tool: " + tool + "]\n> /" + tool + " file" + std::to_string(i) + ".txt\n\n```\n";
    const std::string foot = "\n```\n\n[status: 6.0 KB, 0.01s]";
    std::string body;
    while (head.size() + body.size() + foot.size() + 40 < bytes)
        body += "result " + std::to_string(i) + " line " + std::to_string(body.size()) + "\n";
    body.append(bytes - head.size() - body.size() - foot.size(), 'z');
    return head + body + foot;
}

// The file name under which a text is expected in Vars: its content hash as 16 hex digits, padded
// with zeros.
std::string HashName(const std::string& text) {
    char name[48];
    std::snprintf(name, sizeof name, "elided_%016llx.txt",
                  static_cast<unsigned long long>(ContentHash(text)));
    return name;
}

int64_t MtimeNs(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Sets a fixed time in the past, so that any later write to the file shows up as a changed time.
void SetOldMtime(const std::string& path) {
    struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Returns the content of each message in the request body in sending order, so tests can address
// them by index.
std::vector<std::string> Contents(const std::string& body) {
    Poco::Dynamic::Var root;
    ParseJsonText(body, root);
    std::vector<std::string> out;
    Poco::JSON::Array::Ptr messages = AsJsonObject(root)->getArray("messages");
    for (auto it = messages->begin(); it != messages->end(); ++it)
        out.push_back(MessageContent(*AsJsonObject(*it)));
    return out;
}

}  // namespace

TEST(ContextFitting, BudgetArithmetic) {
    // The budget is 70 % of the tokens times the bytes per token, rounded down: 8192 * 3.0 * 0.7 =
    // 17203.2.
    EXPECT_EQ(ContextBudgetBytes(8192, 3.0), 17203u);
    EXPECT_EQ(ContextBudgetBytes(0, 3.0), 0u);
    EXPECT_EQ(ContextBudgetBytes(262144, 4.5), 825753u);
}

// Three whole results of 6144 bytes make 18432, already over the budget of 17203, while two make
// 12288. So three of the five have to go, the oldest first.
TEST(ContextFitting, FiveResultsIn8192TokensElideTheOldestThree) {
    cvtest::TempDir wd;
    ChatHistory h;
    h.SetActiveWorkingDirectory(wd.Path());
    std::vector<std::string> results;
    h.AppendUserMessage("Read the five files", "", {});
    for (int i = 0; i < 5; ++i) {
        h.AppendAssistantMessage("<tool_call>read file" + std::to_string(i) + ".txt</tool_call>", "m");
        results.push_back(ToolResult("read", i, 6144));
        h.AppendToolResult("", results.back(), {});
    }
    h.AppendAssistantMessage("Done.", "m");
    const std::string body = h.BuildChatRequestJson("m", true, "SYS", 8192, "", false, true, false);
    EXPECT_TRUE(cvtest::PythonJsonParses(body));
    EXPECT_EQ(h.GetElidedToolResults(), 3);
    EXPECT_EQ(h.GetElidedToolCalls(), 0);
    const std::vector<std::string> contents = Contents(body);
    // The system prompt, the question, five pairs of call and result, and the closing answer.
    ASSERT_EQ(contents.size(), 13u);
    for (int i = 0; i < 5; ++i) {
        // Index 0 is the system prompt and 1 the question, so call i sits at 2 + 2 * i and its
        // result one after it.
        const std::string& sent = contents[3 + 2 * i];
        if (i < 3) {
            const std::string rel = "Vars/" + HashName(results[i]);
            EXPECT_EQ(
                sent,
                "[tool: read]\n> /read file" + std::to_string(i) +
                    ".txt\n\n[body elided to fit context. The full result is saved as a variable at " + rel +
                    " - grep or read_range that file for the lines you need instead of rerunning `/read "
                    "file" +
                    std::to_string(i) + ".txt`.]\n\n[status: 6.0 KB, 0.01s]");
            EXPECT_EQ(cvtest::ReadFile(wd.Sub(rel)), results[i]);  // byte for byte
        } else {
            EXPECT_EQ(sent, results[i]);  // the two newest stay whole
        }
    }
    // The stored name is the program's FNV-1a variant of the body.
    const std::string pyName =
        cvtest::RunPython(
            "import sys\nh=0x14650fb0739d0383\nfor b in open(sys.argv[1],'rb').read():\n    h^=b\n"
            "    h=(h*0x100000001b3)&0xffffffffffffffff\nprint('elided_%016x.txt'%h, end='')",
            {wd.Sub("Vars/" + HashName(results[0]))})
            .output;
    // The hash is worked out again in Python from the saved file, so the name does not rest on
    // ContentHash alone.
    EXPECT_EQ(pyName, HashName(results[0]));

    const RequestBreakdown& b = h.GetLastRequestBreakdown();
    EXPECT_EQ(b.bodyBytes, body.size());
    EXPECT_EQ(h.GetLastRequestBytes(), body.size());
    EXPECT_EQ(b.systemBytes, 3u);
    EXPECT_EQ(b.userBytes, std::string("Read the five files").size());
    uint64_t resultBytes = 0, assistantBytes = 0;
    // Sums the contents as sent, after shortening, because the breakdown describes the request and
    // not the stored history.
    for (int i = 0; i < 5; ++i) resultBytes += contents[3 + 2 * i].size();
    for (int i = 0; i < 5; ++i) assistantBytes += contents[2 + 2 * i].size();
    EXPECT_EQ(b.toolResultBytes, resultBytes);
    // The extra 5 bytes are the closing "Done.", which the loop over the five pairs does not
    // reach.
    EXPECT_EQ(b.assistantBytes, assistantBytes + 5);
    EXPECT_EQ(b.messageCount, 13);
    EXPECT_EQ(b.m_elidedToolResults, 3);
    EXPECT_EQ(b.imageCount, 0);

    // A second build writes nothing: neither with the remembered paths nor,
    // for a fresh history in the same folder, over files of the right size.
    for (int i = 0; i < 3; ++i) SetOldMtime(wd.Sub("Vars/" + HashName(results[i])));
    EXPECT_EQ(h.BuildChatRequestJson("m", true, "SYS", 8192, "", false, true, false), body);
    ChatHistory fresh;
    fresh.SetActiveWorkingDirectory(wd.Path());
    // The new history has the same messages but none of the remembered paths, so it has to find
    // the existing files on disk to leave them unwritten.
    fresh.RestoreMessages(h.GetMessages());
    EXPECT_EQ(fresh.BuildChatRequestJson("m", true, "SYS", 8192, "", false, true, false), body);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(MtimeNs(wd.Sub("Vars/" + HashName(results[i]))), 1600000000ll * 1000000000);
}

TEST(ContextFitting, StopsAsSoonAsTheEstimateFits) {
    ChatHistory h;  // no working folder: nothing is stored
    h.AppendUserMessage("go", "", {});
    for (int i = 0; i < 4; ++i)
        h.AppendToolResult("", ToolResult(i % 2 ? "powershell" : "read", i, 6144), {});
    // 10000 * 3.0 * 0.7 gives 21000 bytes. Four results make 24576, and without the oldest 18432
    // plus a short note remain.
    const std::string body = h.BuildChatRequestJson("m", false, "", 10000, "", false, true, false);
    EXPECT_EQ(h.GetElidedToolResults(), 1);  // 21000-byte budget: one elision is enough
    const std::vector<std::string> contents = Contents(body);
    // With no system prompt the question is at index 0 and the first result at 1. Nothing was
    // stored, so the note allows repeating the read instead of naming a file.
    EXPECT_EQ(contents[1],
              "[tool: read]\n> /read file0.txt\n\n[body elided to fit context. This was a read-only tool "
              "result. Repeat `/read file0.txt` only if the user needs the omitted output again.]\n\n"
              "[status: 6.0 KB, 0.01s]");
    EXPECT_EQ(contents[2], ToolResult("powershell", 1, 6144));

    // Far over budget, the two newest still stay whole; with two results
    // nothing is elided at all.
    h.BuildChatRequestJson("m", false, "", 100, "", false, true, false);
    // The budget is now 210 bytes, which even one whole result exceeds, yet elision stops after
    // the two older ones.
    EXPECT_EQ(h.GetElidedToolResults(), 2);
    ChatHistory two;
    two.AppendToolResult("", ToolResult("read", 0, 6144), {});
    two.AppendToolResult("", ToolResult("read", 1, 6144), {});
    two.BuildChatRequestJson("m", false, "", 100, "", false, true, false);
    EXPECT_EQ(two.GetElidedToolResults(), 0);
    // Context 0 (the bench) never fits anything.
    h.BuildChatRequestJson("m", false, "", 0, "", false, true, false);
    // The same history elided two results in the build before, so the count belongs to the latest
    // build and starts again at zero.
    EXPECT_EQ(h.GetElidedToolResults(), 0);
}

TEST(ContextFitting, StoreFloorAndLargeOutputCards) {
    cvtest::TempDir wd;
    ChatHistory h;
    h.SetActiveWorkingDirectory(wd.Path());
    // One byte below and exactly at the 2048 bytes from which a result is worth saving; the checks
    // below expect a file for the second and none for the first.
    h.AppendToolResult("", ToolResult("powershell", 0, 2047), {});
    h.AppendToolResult("", ToolResult("powershell", 1, 2048), {});
    // A card for output that was already saved when the tool ran. It names its file, so the note
    // must reuse that path and no second copy may be written.
    const std::string card =
        "[tool: read]\n> /read big.log\n\n```\n[LARGE OUTPUT -> stored as variable]\nfile: "
        "Vars/read_0001_big-log.txt  (2.0 MB, 9000 lines)\n" +
        std::string(3000, 'c') + "\n```\n\n[status: ok]";
    h.AppendToolResult("", card, {});
    // These two small results take the place of the newest two, which stay whole, and so leave the
    // three above open to elision.
    h.AppendToolResult("", "[tool: ls]\n> /ls\n\nx", {});
    h.AppendToolResult("", "[tool: ls]\n> /ls\n\ny", {});
    const std::vector<std::string> c =
        Contents(h.BuildChatRequestJson("m", false, "", 100, "", false, true, false));
    // Unlike read, powershell may change something when run again, so without a saved file the
    // note warns against a rerun.
    EXPECT_NE(
        c[0].find("This tool may have side effects or is not approved for automatic replay. Do not rerun "
                  "`/powershell file0.txt` just to recover omitted output."),
        std::string::npos);
    EXPECT_NE(c[1].find("saved as a variable at Vars/" + HashName(ToolResult("powershell", 1, 2048))),
              std::string::npos);
    EXPECT_NE(c[2].find("saved as a variable at Vars/read_0001_big-log.txt - grep"), std::string::npos);
    EXPECT_FALSE(cvtest::Exists(wd.Sub("Vars/" + HashName(card))));
    EXPECT_FALSE(cvtest::Exists(wd.Sub("Vars/" + HashName(ToolResult("powershell", 0, 2047)))));
}

TEST(ContextFitting, OldNativeCallArgumentsAreShortenedOnce) {
    cvtest::TempDir wd;
    ChatHistory h;
    h.SetActiveWorkingDirectory(wd.Path());
    h.SetRequestTarget(kReasoningOpenRouter, true);
    h.RestoreStamps("2025-01-01T00:00:00Z", "");
    const std::string longText(5000, 'w');
    // Far longer than the length at which strings are cut, but it already carries a marker, so it
    // has to come through unchanged.
    const std::string marked = std::string(300, 'm') +
                               "... [TRUNCATED: 4800 more bytes of this old, "
                               "already-executed tool call elided to fit context. Not runnable as shown]" +
                               std::string(300, 'n');
    // Keeps path, content and again in this order, because the shortened arguments are compared as
    // exact text further down.
    Poco::JSON::Object::Ptr args = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    args->set("path", std::string("out.txt"));
    args->set("content", longText);
    args->set("again", marked);
    const std::string argsText = JsonToCompactText(args);
    h.AppendUserMessage("write it", "", {});
    // Four calls, each with its result. The second one has plain text instead of JSON as
    // arguments, to reach the wrapping case.
    for (int i = 0; i < 4; ++i) {
        const std::string id = "w" + std::to_string(i);
        h.AppendAssistantMessage("", "m");
        Poco::JSON::Object::Ptr fn = new Poco::JSON::Object();
        fn->set("name", std::string(i == 1 ? "powershell" : "write"));
        fn->set("arguments", i == 1 ? std::string(700, 'p') : argsText);
        Poco::JSON::Object::Ptr call = new Poco::JSON::Object();
        call->set("id", id);
        call->set("function", fn);
        Poco::JSON::Array::Ptr calls = new Poco::JSON::Array();
        calls->add(call);
        h.AppendAssistantToolCalls(JsonToCompactText(calls));
        // Stands for the provider's raw item, which repeats the arguments in full; sending it
        // beside a shortened call would undo the saving.
        h.AppendAssistantResponsesOutput(R"([{"type":"function_call","arguments":"...full..."}])");
        h.AppendToolResult(id, "[tool: write]\n> /write out.txt\n\nok", {});
    }
    const std::string body = h.BuildChatRequestJson("m", true, "", 1000, "", true, true, false);
    EXPECT_TRUE(cvtest::PythonJsonParses(body));
    EXPECT_EQ(h.GetElidedToolCalls(), 2);  // the two calls whose results are both old
    const std::string marker =
        "... [TRUNCATED: 4800 more bytes of this old, already-executed tool call elided to fit "
        "context. Not runnable as shown; full text: Vars/" +
        HashName(longText) + "]";
    // The expected arguments: 200 bytes of the content kept and 5000 - 200 = 4800 reported as left
    // out, with short values untouched.
    Poco::JSON::Object::Ptr expected = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    expected->set("path", std::string("out.txt"));
    expected->set("content", std::string(200, 'w') + marker);
    expected->set("again", marked);  // a marker is never cut again
    std::string shortened;
    // Arguments are JSON text inside a JSON string, so the expected text is quoted and escaped
    // once more before it is searched for in the body.
    AppendJsonString(shortened, JsonToCompactText(expected));
    EXPECT_NE(body.find(R"("arguments":)" + shortened + R"(,"name":"write"},"id":"w0")"), std::string::npos);
    EXPECT_EQ(cvtest::ReadFile(wd.Sub("Vars/" + HashName(longText))), longText);
    // Plain-text arguments over 600 bytes are wrapped.
    std::string wrapped;
    AppendJsonString(wrapped,
                     "{\"_elided_arguments\":\"" + std::string(200, 'p') +
                         "... [TRUNCATED: 500 more bytes of this old, already-executed tool call elided to "
                         "fit context. Not runnable as shown; full text: Vars/" +
                         HashName(std::string(700, 'p')) + "]\"}");
    // The first 200 of the 700 bytes stay, and the wrapper object keeps the arguments valid JSON
    // although the original was not.
    EXPECT_NE(body.find(R"("arguments":)" + wrapped), std::string::npos);
    // The raw Responses items of shortened calls are dropped; newer calls keep them.
    size_t items = 0;
    for (size_t at = body.find("\"cv_responses_output\""); at != std::string::npos;
         at = body.find("\"cv_responses_output\"", at + 1))
        ++items;
    // Four were appended, and the two belonging to the shortened calls are gone.
    EXPECT_EQ(items, 2u);
    std::string full;
    AppendJsonString(full, argsText);
    // The third call has one of the two newest results, so its arguments go out in full.
    EXPECT_NE(body.find(R"("arguments":)" + full + R"(,"name":"write"},"id":"w2")"), std::string::npos);

    // The in-text protocol never shortens calls.
    h.BuildChatRequestJson("m", true, "", 1000, "", false, true, false);
    EXPECT_EQ(h.GetElidedToolCalls(), 0);
}

TEST(ElidedText, Markers) {
    const struct {
        std::string text;
        bool elided;
    } kRows[] = {
        {"x [TRUNCATED: 12 more bytes of this old, already-executed tool call elided to fit context.", true},
        {"[7 more bytes of this old, already-executed tool call elided to fit context", true},
        {"[TRUNCATED:  more bytes of this old, already-executed tool call elided to fit context", false},
        {"[TRUNCATED: 12x more bytes of this old, already-executed tool call elided to fit context", false},
        {"12 more bytes of this old, already-executed tool call elided to fit context", false},
        {"of this old, already-executed tool call elided to fit context [3 more bytes of this old, "
         "already-executed "
         "tool call elided to fit context",
         true},
    };
    // A marker needs an opening bracket and digits directly before the phrase. The last row starts
    // with the phrase but no number, so the search has to go on to a later match.
    for (const auto& row : kRows) EXPECT_EQ(IsElidedToolCallText(row.text), row.elided) << row.text;
    // With no stored path the marker ends without the part that names the full text.
    EXPECT_EQ(MakeElidedToolCallMarker(5, ""),
              "... [TRUNCATED: 5 more bytes of this old, already-executed tool call "
              "elided to fit context. Not runnable as shown]");
}

TEST(ElidedText, CutsKeepCharactersWhole) {
    // An empty store function means there is nowhere to save, so the markers below carry no path.
    const ElidedTextStore none;
    // Text up to 160 bytes over the limit is left alone, since the marker itself takes about that
    // much. At 361 bytes it is cut to 200, and the marker reports 161.
    EXPECT_EQ(ElideLongText(std::string(360, 'a'), 200, none), std::string(360, 'a'));
    EXPECT_EQ(ElideLongText(std::string(361, 'a'), 200, none),
              std::string(200, 'a') + MakeElidedToolCallMarker(161, ""));
    std::string utf =
        std::string(199, 'a') + "\xc3\xa9" + std::string(200, 'b');  // byte 200 continues a character
    // The two-byte character fills bytes 199 and 200, so a cut at 200 would split it. The cut
    // moves back to 199, and the marker counts 401 - 199 = 202 bytes.
    EXPECT_EQ(ElideLongText(utf, 200, none),
              std::string(199, 'a') + MakeElidedToolCallMarker(utf.size() - 199, ""));
    // Plain arguments have their own limit: 600 bytes pass unchanged, while 601 are cut to 200 and
    // wrapped, with 401 reported as left out.
    EXPECT_EQ(ShrinkToolCallArguments(std::string(600, 'x'), none), std::string(600, 'x'));
    EXPECT_EQ(
        ShrinkToolCallArguments(std::string(601, 'x'), none),
        "{\"_elided_arguments\":\"" + std::string(200, 'x') + MakeElidedToolCallMarker(401, "") + "\"}");
    // A store that throws only loses the path.
    const ElidedTextStore throwing = [](const std::string&) -> std::string {
        throw std::runtime_error("disk");
    };
    // The exception must not escape, or a full disk would stop the request from being built. The
    // text is still shortened to 200 bytes, just without a path.
    EXPECT_EQ(ElideLongText(std::string(400, 'a'), 200, throwing),
              std::string(200, 'a') + MakeElidedToolCallMarker(200, ""));
    // A null array tells the caller that nothing was shortened. The bare 3 shows that an entry
    // which is no object is tolerated.
    EXPECT_TRUE(
        ElideToolCallsArray(ParseJsonArrayText(R"([{"function":{"arguments":"short"}},3])"), none).isNull());
}

TEST(ElidedText, LargeOutputPathAndResultNotes) {
    // The path ends at the gap before the size, or at the line end when no size follows, with a
    // carriage return left out.
    EXPECT_EQ(ExtractLargeOutputVariablePath(
                  "[tool: read]\n> x\n[LARGE OUTPUT -> stored as variable]\nfile: Vars/a.txt  "
                  "(1 KB, 3 lines)\n"),
              "Vars/a.txt");
    EXPECT_EQ(
        ExtractLargeOutputVariablePath("[LARGE OUTPUT -> stored as variable]\nfile: Vars/b.txt\r\nmore"),
        "Vars/b.txt");
    EXPECT_EQ(ExtractLargeOutputVariablePath("short"), "");
    EXPECT_EQ(ExtractLargeOutputVariablePath("no card here, but long enough to be looked at"), "");

    std::string error;
    // Eight lines, two more than the note keeps. The trailing spaces show that inner lines are
    // copied as they are, while the end of the last kept line is trimmed.
    for (int i = 1; i <= 8; ++i) error += "error line " + std::to_string(i) + "  \n";
    const std::string result =
        "[tool: powershell]\n> /powershell Get-Item x\n\n```powershell\nout\n```\n\n[error]\n"
        "````\n" +
        error + "````\n\n[status: failed, exit 1]";
    // The output block disappears, but the command, the start of the error and the status line
    // stay, so the model still sees what was run and how it failed.
    EXPECT_EQ(ElidedToolResultText(result, ""),
              "[tool: powershell]\n> /powershell Get-Item x\n\n[body elided to fit context. This tool may "
              "have side "
              "effects or is not approved for automatic replay. Do not rerun `/powershell Get-Item x` just "
              "to recover "
              "omitted output.]\n\n[error summary preserved from the elided result]\nerror line 1  \nerror "
              "line 2  \n"
              "error line 3  \nerror line 4  \nerror line 5  \nerror line 6\n... [error truncated]\n\n"
              "[status: failed, exit 1]");
    // The two-byte character crosses the 480-byte limit of the error summary, so the cut falls
    // back to 479 and the half character is dropped. There is no status line here, so the note
    // ends after the error.
    const std::string wide =
        "[tool: grep]\n> /grep x\n\n[error]\n```\n" + std::string(479, 'e') + "\xc3\xa9tail\n```";
    EXPECT_EQ(
        ElidedToolResultText(wide, "Vars/x.txt"),
        "[tool: grep]\n> /grep x\n\n[body elided to fit context. The full result is saved as a variable at "
        "Vars/x.txt - grep or read_range that file for the lines you need instead of rerunning `/grep "
        "x`.]\n\n"
        "[error summary preserved from the elided result]\n" +
            std::string(479, 'e') + "\n... [error truncated]\n");
    // Text without the tool header, or with a header but no body after it, has nothing to elide
    // and comes back unchanged.
    EXPECT_EQ(ElidedToolResultText("not a tool result", ""), "not a tool result");
    EXPECT_EQ(ElidedToolResultText("[tool: ls]\n> /ls", ""), "[tool: ls]\n> /ls");
}
