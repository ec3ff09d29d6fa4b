// Every tool's argument check as the registry runs it: one table of texts at
// the boundaries with the exact message each refusal gives, a walk that
// finds no registered check accepting everything, and hostile bytes that
// none of them may throw on.

#include <gtest/gtest.h>

#include <random>

#include "tools/catalog/tool_catalog.h"
#include "tools/core/command_policy.h"
#include "tools/core/tool_dispatch.h"

namespace {

// Runs during static initialisation, so the registry is filled before main starts any test. The
// variable exists only for that side effect, hence the attribute against an unused warning.
[[maybe_unused]] const bool kCatalogueInstalled = [] {
    InstallToolCatalog();
    return true;
}();

// One call and its expected answer. The registry test reads every row by tool name, the walk hands
// the same texts straight to a spec's validator, and both compare the message byte for byte.
struct Row {
    std::string tool;
    std::string args;
    bool accepted;
    std::string message;  // what a refusal says
};

// The empty message is an expectation too: the registry test demands that the error equals it, so
// an accepted call must come back with its error text cleared.
Row Accepts(std::string tool, std::string args) {
    return {std::move(tool), std::move(args), true, ""};
}

// The message must be the whole refusal, since the tests compare for equality and not for a part
// of the text.
Row Refuses(std::string tool, std::string args, std::string message) {
    return {std::move(tool), std::move(args), false, std::move(message)};
}

// The package normaliser's own refusal, in whatever form its rules now take.
std::string PipRefusal(const std::string& args) {
    // These checks run each time the table is built, in the test that builds it. They are
    // non-fatal, so a name that is unexpectedly accepted is reported and the table is still
    // completed.
    std::string name, error;
    EXPECT_FALSE(NormalizePipPackageName(args, name, error)) << args;
    EXPECT_FALSE(error.empty()) << args;
    return error;
}

// Builds a JSON object of exactly `bytes` bytes by padding with blanks before the closing brace.
// The opening text is 12 bytes, so 262144 gives 12 + 262131 blanks + 1. `bytes` must be at least
// 13, because the unsigned subtraction would wrap below that.
std::string WorkbookSpec(size_t bytes) {
    std::string spec = "{\"sheets\":[]";
    spec += std::string(bytes - spec.size() - 1, ' ');
    return spec + "}";
}

// Builds the rows afresh on each call. A registered tool needs at least one refusal here unless it
// is `pwd` or listed in kChecksComingWithTheirTools, or the walk below fails for it. Rows do not
// depend on each other, so their order is free.
std::vector<Row> Table() {
    // Limits are tried from both sides: 15 and 600 seconds pass while 14 and 601 do not, and a
    // workbook of 262144 bytes passes while one of 262145 does not. The accepted workbook has
    // blanks around it that take the whole text over the limit, so the size is measured after
    // trimming.
    std::vector<Row> rows = {
        Accepts("wait", "120 waiting for the build"),
        Accepts("wait", "15"),
        Accepts("wait", "600"),
        Accepts("wait", "0015"),
        Refuses("wait", "14", "wait seconds must be an integer 15-600; got '14'"),
        Refuses("wait", "601", "wait seconds must be an integer 15-600; got '601'"),
        Refuses("wait", "90s", "wait seconds must be an integer 15-600; got '90s'"),
        Refuses("wait", "+20", "wait seconds must be an integer 15-600; got '+20'"),
        Refuses("wait", "20.5", "wait seconds must be an integer 15-600; got '20.5'"),
        Refuses("wait", std::string(40, '7'),
                "wait seconds must be an integer 15-600; got '" + std::string(40, '7') + "'"),
        Refuses("wait", "   ", "wait requires args: '<seconds> [reason]' with seconds 15-600"),

        Refuses("powershell", " \t\r\n", "powershell requires a command in args"),
        Accepts("powershell", "Get-ChildItem"),
        Accepts("powershell", "\f"),  // only space, tab, CR and LF are blanks

        Refuses("python_health", "x",
                "python_health does not accept args; it runs the fixed built-in helper only"),
        Accepts("python_health", " \r\n\t"),

        Accepts("xlsx_create_workbook", "\n " + WorkbookSpec(262144) + " \n"),
        Refuses("xlsx_create_workbook", WorkbookSpec(262145),
                "xlsx_create_workbook JSON spec is too large for the first-phase helper"),
        Refuses("xlsx_create_workbook", "[{\"name\":\"a\"}]",
                "xlsx_create_workbook args must be a JSON object workbook spec"),
        Refuses("xlsx_create_workbook", " \n", "xlsx_create_workbook requires a JSON workbook spec in args"),

        Refuses("pdf_fill_form", "  ",
                "pdf_fill_form requires a .pdf file path on the first line of args and a JSON {field: value} "
                "object on the remaining lines"),
        Refuses("pdf_fill_form", "Forms/a.pdf",
                "pdf_fill_form args must be: path/to/form.pdf on the first line, then a JSON {field: value, "
                "...} object on the remaining lines"),
        Refuses("pdf_fill_form", "   \n{\"name\": \"Ada\"}",
                "pdf_fill_form requires a .pdf file path on the first line"),
        Refuses("pdf_fill_form", "Forms/a.pdf\n\r\n  \n",
                "pdf_fill_form requires a JSON {field: value, ...} object after the path line"),
        Accepts("pdf_fill_form", "Forms/a.pdf\n{\"name\": \"Ada\"}"),

        Refuses(
            "python_run_script", " \n ",
            "python_run_script requires a script on args line 1: a bare .py filename (e.g. report.py), or "
            "a lane selector Scripts/name.py (conversation scripts), Workflows/name.py (active project), "
            "or Skills/name.py (Corvantis Skills). Later args lines are passed as one argv token each."),
        Refuses("python_run_script", "report.txt",
                "python_run_script only runs .py files from the conversation Scripts folder, the active "
                "project Workflows folder, or the Corvantis Skills folder."),
        Refuses("python_run_script", "Workflows/sub/report.py\n--fast",
                "python_run_script Workflows\\... takes one filename (Workflows\\<script>.py) \xE2\x80\x94 "
                "project workflow scripts are not nested. For a script elsewhere on disk, pass its absolute "
                "path."),
        Accepts("python_run_script", "report"),
        Accepts("python_run_script", "Scripts/report.py --mode fast"),  // the rest is one argument

        Refuses("python_install_package", "\t", "python_install_package requires one Python package name"),
        Refuses("python_install_package", "openpyxl\n",
                "python_install_package accepts one package name only; no multi-line args"),
        Refuses("python_install_package", "openpyxl==3.1", PipRefusal("openpyxl==3.1")),
        Accepts("python_install_package", "openpyxl"),

        // The rows that are checked with their tools; here so the walk finds one
        // refusal each.
        Refuses("read", "", "read requires a non-empty file path in args"),
        Refuses("read_head", "  ", "read_head requires a file path, optionally preceded by a line count"),
        Refuses("read_range", "5:3 a.txt", "read_range END must be >= START in range 1"),
        Refuses(
            "ls", "a|b",
            "ls accepts one directory path only; wildcards, pipelines, redirection, and shell commands are "
            "not valid. Use the powershell tool for shell commands. No directory lookup was performed."),
        Refuses("grep", "", "grep requires a non-empty pattern"),
        Refuses("setup_connection", "{\"provider\":\"elsewhere\"}",
                "Use provider openrouter, openai or custom, and optional model_query (up to 100 bytes). Do "
                "not include API keys."),
        Refuses("view_image", " ",
                "view_image requires at least one image file or folder path (native: {\"paths\": "
                "[\"Extracted/photos/a.jpg\"]})"),
        Refuses("python_create_script", "s.py",
                "python_create_script args must be: filename.py on the first line, then Python code on "
                "subsequent lines"),
        Refuses("edit", "a.txt\n<<<OLD>>>\nx\n",
                "edit args must include a <<<NEW>>> sentinel on its own line"),
        Refuses("write", "\n",
                "write requires a path on the first line of args, with optional file content on subsequent "
                "lines"),
        Refuses("overwrite_file", "",
                "overwrite_file requires a path on the first line of args, with file content on subsequent "
                "lines"),
        Refuses("write_powershell_script", "\r\n",
                "write_powershell_script requires a .ps1 path on the first line of args, with script content "
                "on subsequent lines"),
        Refuses("mkdir", " ", "mkdir requires a directory path in args"),
        Refuses("delete", "", "delete requires a path in args"),
        Refuses("open", "\t", "open requires a path or filename in args"),
        Refuses("reminder_create", "",
                "reminder_create requires '<schedule>\\n<message>' or '<schedule> | <message>'. Schedule "
                "examples: 'in 2 hours' or 'at 2026-08-07 09:30'"),
        Refuses("reminder_list", "x", "reminder_list does not accept args"),
        Refuses("reminder_cancel", " ", "reminder_cancel requires a reminder ID such as rem_123456789_1"),
    };

    // The one-path helpers: blank, a second line (a trailing line feed is
    // one), and a path with blanks around it.
    const struct {
        // The registered name, used both to find the validator and to label a failure.
        const char* tool;
        // The refusal for args that hold nothing but blanks and line ends.
        const char* missing;
        // The refusal for args in which a line feed follows a path.
        const char* multiline;
    } onePath[] = {
        {"csv_inspect", "csv_inspect requires a .csv or .tsv file path in args",
         "csv_inspect accepts one file path only; no multi-line args"},
        {"csv_report", "csv_report requires a .csv or .tsv file path in args",
         "csv_report accepts one file path only; no multi-line args"},
        {"csv_to_xlsx", "csv_to_xlsx requires a .csv or .tsv file path in args",
         "csv_to_xlsx accepts one file path only; no multi-line args"},
        {"xlsx_inspect", "xlsx_inspect requires an .xlsx file path in args",
         "xlsx_inspect accepts one file path only; no multi-line args"},
        {"xlsx_report", "xlsx_report requires an .xlsx file path in args",
         "xlsx_report accepts one file path only; no multi-line args"},
        {"pdf_extract_text", "pdf_extract_text requires a .pdf file path in args",
         "pdf_extract_text accepts one file path only; no multi-line args"},
        {"pdf_inspect_form", "pdf_inspect_form requires a .pdf file path in args",
         "pdf_inspect_form accepts one file path only; no multi-line args"},
        {"docx_extract_text", "docx_extract_text requires a .docx file path in args",
         "docx_extract_text accepts one file path only; no multi-line args"},
        {"docx_inspect", "docx_inspect requires a .docx file path in args",
         "docx_inspect accepts one file path only; no multi-line args"},
        {"zip_inspect", "zip_inspect requires a .zip file path in args",
         "zip_inspect accepts one file path only; no multi-line args"},
        {"zip_extract", "zip_extract requires a .zip file path in args",
         "zip_extract accepts one file path only; no multi-line args"},
    };
    // Each helper contributes four rows, so the eleven entries add 44. A new one-path helper needs
    // only its entry in the array above.
    for (const auto& p : onePath) {
        // This text holds a line feed as well, yet the expected answer is the missing path:
        // blankness has to be judged before the one-line rule. Swapping those two checks in a
        // validator would break this row.
        rows.push_back(Refuses(p.tool, " \r\n ", p.missing));
        // The first line alone would be a valid path, so the refusal can only come from the second
        // one.
        rows.push_back(Refuses(p.tool, "a.csv\nb.csv", p.multiline));
        rows.push_back(Refuses(p.tool, "a.csv\n", p.multiline));
        // The same .csv name goes to the xlsx, pdf, docx and zip helpers and must pass there too:
        // at this stage the extension is not checked. The blanks are tolerated, unlike a trailing
        // line feed.
        rows.push_back(Accepts(p.tool, "  a.csv  "));
    }
    // Two rows share this sentence, one with a second URL and one with nothing but a trailing line
    // feed after the first.
    const std::string webFetchOneLine = "web_fetch_url accepts one URL only; no multi-line args";
    const std::string notesRead = "notes_read does not accept args; it returns the full NOTES.md contents";
    const std::string projectNotesRead =
        "project_notes_read does not accept args; it returns the active project's Notes/NOTES.md contents";
    // The braced list is an initializer_list of Row that lives until the loop ends, so the
    // reference stays valid. Its elements are const, which is why each row is copied into the
    // vector and not moved.
    for (const Row& row : {
             Accepts("notes_read", ""),
             Accepts("notes_read", " \r\n\t"),
             Refuses("notes_read", "today", notesRead),
             Accepts("project_notes_read", "\n"),
             Refuses("project_notes_read", " x ", projectNotesRead),
             Accepts("notes_append", "Met Ana about the garden"),
             Refuses("notes_append", " \r\n\t", "notes_append requires the entry text in args"),
             Accepts("project_notes_append", "line one\nline two"),
             Refuses("project_notes_append", "", "project_notes_append requires the entry text in args"),
             Accepts("web_fetch_url", "HTTPS://x"),
             Accepts("web_fetch_url", "  http://example.com/a b  "),
             Refuses("web_fetch_url", "ftp://x", "web_fetch_url only supports http:// and https:// URLs"),
             Refuses("web_fetch_url", "example.com", "web_fetch_url only supports http:// and https:// URLs"),
             Refuses("web_fetch_url", "https://a.example\nhttps://b.example", webFetchOneLine),
             Refuses("web_fetch_url", "https://a.example\n", webFetchOneLine),
             Refuses("web_fetch_url", " \t\r\n", "web_fetch_url requires one http:// or https:// URL"),
         })
        rows.push_back(row);
    return rows;
}

// Rows whose validators still accept every text: their executors are
// pending, and the walk leaves them out.
const char* const kChecksComingWithTheirTools[] = {
    "py",
};

// An exact, case-sensitive match; comparing through std::string makes it compare the characters
// and not the pointers.
bool ComesWithItsTool(const std::string& name) {
    for (const char* tool : kChecksComingWithTheirTools)
        if (name == tool) return true;
    return false;
}

}  // namespace

// Goes by tool name through the registry's own entry point, so a row also fails when its tool is
// not registered or is wired to another tool's check.
TEST(ArgumentValidators, EachRowGetsItsAnswerThroughTheRegistry) {
    for (const Row& row : Table()) {
        // Cut to 60 bytes because two rows carry workbook specs of about 256 KiB, which would
        // flood a failure report.
        SCOPED_TRACE(row.tool + " <" + row.args.substr(0, 60) + ">");
        // A leftover text from an earlier call. An accepted row expects it to be cleared and a
        // refused one expects it to be replaced, so an entry point that leaves the error alone
        // fails either way.
        std::string error = "stale";
        EXPECT_EQ(ValidateToolNameAndArgs(row.tool, row.args, error), row.accepted);
        EXPECT_EQ(error, row.message);
    }
}

// Starts from the registered specs and not from the table, so a tool added to the catalogue
// without a refusal row shows up here. The registry test cannot notice that, since it sees only
// tools that have rows.
TEST(ArgumentValidators, NoRegisteredCheckButPwdsAcceptsEveryText) {
    const std::vector<Row> table = Table();
    for (const ToolSpec* spec : ToolRegistry::Instance().ListSpecs()) {
        // An empty validator could not be called below, so the test ends here and names the tool.
        ASSERT_TRUE(spec->validator) << spec->name;
        // The one tool that must take anything: it is given the texts of every row, including
        // those written for other tools and the oversized workbook.
        if (spec->name == "pwd") {
            for (const Row& row : table) {
                std::string error;
                EXPECT_TRUE(spec->validator(row.args, error)) << row.args;
            }
            continue;
        }
        // Skipped tools get no check here at all. Once such a tool has a real validator, its name
        // has to leave the list for the walk to cover it.
        if (ComesWithItsTool(spec->name)) continue;
        // One matching refusal is enough for the walk; whether each single row is answered
        // correctly is settled by the registry test.
        bool refusedWithItsMessage = false;
        for (const Row& row : table) {
            // Only this tool's own refusals count, so being refused for another tool's text proves
            // nothing.
            if (row.tool != spec->name || row.accepted) continue;
            std::string error;
            // A refusal counts only with its exact message. The `||` stops calling the validator
            // once a row has matched, and a failed row cannot undo an earlier match.
            refusedWithItsMessage =
                refusedWithItsMessage || (!spec->validator(row.args, error) && error == row.message);
        }
        EXPECT_TRUE(refusedWithItsMessage) << spec->name << " refuses no row of the table with its message";
    }
}

// Calls the validators directly. Here an accepted text must leave the error as it was, while the
// registry's entry point is expected to clear it, so the two tests ask different things of the
// error string.
TEST(ArgumentValidators, HostileBytesNeverThrowAndAnAcceptanceLeavesTheErrorAlone) {
    // The first two texts are built with an explicit length, because construction from a plain
    // literal would stop at the first zero byte and leave them empty or cut to one character.
    std::vector<std::string> texts = {
        std::string("\0", 1),
        std::string("a\0b\n\0", 5),
        "\xC3",                  // cut two-byte character
        "\xE2\x80",              // cut three-byte character
        "\xFF\xFE\xFD",          // never valid
        "\xC0\xAF",              // overlong "/"
        "\xED\xA0\x80.py",       // a surrogate
        "\xF4\x90\x80\x80\n{}",  // past U+10FFFF
        "{\xFF",
        "Workflows/\xFF.py",
        "15\xC3 reason",
        "<<<OLD>>>\xC3<<<NEW>>>",
    };
    // A fixed seed, so with the same standard library a failing text comes up again on the next
    // run.
    std::mt19937 random(20261228);
    // Drawn as int and narrowed later, since the standard does not allow character types for this
    // distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    // Both ends are included, so an empty text is possible as well as one of 300 bytes.
    std::uniform_int_distribution<size_t> length(0, 300);
    // With the 12 fixed texts above and the 5 large ones below, every validator sees 217 texts.
    for (int i = 0; i < 200; ++i) {
        std::string text(length(random), '\0');
        for (char& c : text) c = static_cast<char>(byte(random));
        texts.push_back(std::move(text));
    }
    // 1,048,576 bytes. The texts built from it are random bytes, a number far beyond any integer
    // type, nothing but line feeds, an object that never closes, and a path line followed only by
    // blanks.
    const size_t megabyte = 1 << 20;
    std::string noise(megabyte, '\0');
    for (char& c : noise) c = static_cast<char>(byte(random));
    texts.push_back(std::move(noise));
    texts.push_back(std::string(megabyte, '9'));
    texts.push_back(std::string(megabyte, '\n'));
    texts.push_back("{" + std::string(megabyte, 'a'));
    texts.push_back("a.pdf\n" + std::string(megabyte, ' '));

    // No tool is exempt, `pwd` included. A validator must be set for each spec, which the walk
    // above asserts and this loop takes for granted.
    for (const ToolSpec* spec : ToolRegistry::Instance().ListSpecs()) {
        for (const std::string& text : texts) {
            // A marker that no refusal is expected to use: still there after an acceptance, gone
            // after a refusal.
            std::string error = "untouched";
            // Stays false if the call throws, so the refusal branch below then runs as well and
            // may report a second failure for the same text.
            bool accepted = false;
            EXPECT_NO_THROW(accepted = spec->validator(text, error)) << spec->name;
            if (accepted)
                EXPECT_EQ(error, "untouched") << spec->name;
            else
                EXPECT_NE(error, "untouched") << spec->name;
        }
    }
}
