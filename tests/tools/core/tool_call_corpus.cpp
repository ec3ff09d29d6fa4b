/*
 * Builds a table of model replies paired with the parse each must give, and readies the tool
 * registry that the expected verdicts depend on. Three small builders cover the outcomes: plain
 * text, a call (accepted or refused), and a block that yields only an error. BuildCorpus collects
 * these rows format by format, and ToolCallReplyCorpus builds the table on first use and then
 * hands out that same copy. Expected error texts are spelled out here, so a change of wording in
 * the parser must be matched here. Unknown tools and refused arguments are judged by what is
 * registered, which is what EnsureCorpusTools settles.
 */
#include "tests/tools/core/tool_call_corpus.h"

#include "tools/catalog/tool_catalog.h"
#include "tools/core/tool_call_bytes.h"
#include "tools/core/tool_registry.h"

// Has to stay above the messages that end with it: they are built at start-up in order of
// definition, and would otherwise append a string that is not yet constructed. The extern
// declaration in the header gives this const external linkage, so other files can use it.
const std::string kCorpusFormat = "<tool_call><name>TOOL_NAME</name><args>ARGS</args></tool_call>";

namespace {

const std::string kMissingName = "missing <name>...</name> tag. Format must be: " + kCorpusFormat;
const std::string kMissingArgsClose = "missing </args> tag. Format must be: " + kCorpusFormat;
const std::string kEmptyName = "empty <name>...</name> tag. Tool name is required.";
const std::string kCallWithoutName =
    "gemma-native tool call had no name between <|tool_call>call: and the first '{' or '<tool_call|>'";
const std::string kUnbalancedBraces =
    "gemma-native tool call had '{' with no matching '}' before <tool_call|>";
// Differs from the next message in the closers it names. The tagged form and "call" without a
// colon accept only </tool_call>, while "call:" also accepts <tool_call|>.
const std::string kUnterminatedTagged =
    "unterminated tool call: the block must end with </tool_call>; a stray closing tag such as </name> or "
    "</args> is not a valid closer. Format must be: " +
    kCorpusFormat;
const std::string kUnterminatedCall =
    "unterminated tool call: the block must end with </tool_call> or <tool_call|>; no other tag is a valid "
    "closer. Format must be: " +
    kCorpusFormat;
// For a block that has its closer but is too long. The message after it is for an opener with no
// closer in an overlong tail.
const std::string kBlockOverLimit = "tool call block exceeded 65536 byte limit";
const std::string kTailOverLimit =
    "unterminated tool call exceeded 65536 bytes before a valid closer was found";
const std::string kReadNeedsPath = "read requires a non-empty file path in args";
// Shared by the padded-name row and the validator filed in EnsureCorpusTools, so the two cannot
// drift apart.
const std::string kCancelNeedsId = "reminder_cancel requires a reminder ID such as rem_123456789_1";

// Quotes the arguments as they stand after trimming: " ... " in the reply appears as "..." in the
// message.
std::string Placeholder(const std::string& args) {
    return "the <args> value \"" + args +
           "\" is a placeholder copied from the format example, so nothing was run. Send the real "
           "arguments: " +
           kCorpusFormat;
}

// The snippet is the start of the block's content after <tool_call>, cut at 60 bytes. Rows pass it
// already cut, so an edit to such a block means counting the 60 bytes again.
std::string YouWrote(const std::string& snippet) {
    return "missing <name>...</name> tag: you wrote \"" + snippet +
           "\", but the tool name goes in <name>...</name>, not <function>, and arguments go in "
           "<args>...</args>, not <parameter>. Format must be: " +
           kCorpusFormat;
}

// The whole reply stays visible and there is neither call nor error. The copy into visible must
// come before the move, which may leave reply empty.
CorpusReply Prose(std::string label, std::string reply) {
    CorpusReply row;
    row.label = std::move(label);
    row.visible = reply;
    row.reply = std::move(reply);
    return row;
}

// For blocks from which a name and arguments were read, even if the tool then refuses them. An
// empty message means the call is valid; a non-empty one is the call's own error.
CorpusReply Call(std::string label, std::string reply, std::string name, std::string args,
                 std::string message, std::string visible) {
    CorpusReply row;
    row.label = std::move(label);
    row.reply = std::move(reply);
    row.hasCall = true;
    row.name = std::move(name);
    row.args = std::move(args);
    // Must be read before the message is moved on the next line; afterwards the string's content
    // is unspecified.
    row.valid = message.empty();
    row.message = std::move(message);
    row.visible = std::move(visible);
    return row;
}

// For blocks that yield no call at all. hasCall and valid keep their false defaults and name and
// args stay empty; the broken text is taken out of visible and shown in preview instead.
CorpusReply Fail(std::string label, std::string reply, std::string message, std::string visible,
                 std::string preview) {
    CorpusReply row;
    row.label = std::move(label);
    row.reply = std::move(reply);
    row.message = std::move(message);
    row.visible = std::move(visible);
    row.preview = std::move(preview);
    return row;
}

// A file list as a model would pass it, `bytes` long, no blank at either end.
std::string PathList(size_t bytes) {
    // With their newlines the four parts make a 72-byte cycle, repeated until the requested size
    // is reached and then cut to it. Needs bytes of at least 1, since back() is called on the
    // result. PathList(20) would end in the first newline, so that byte becomes 'x' and the length
    // stays 20. A blank left at the end would be trimmed from the parsed arguments, and the row
    // would no longer match.
    static const char* const kParts[] = {"reports/2026/q1.txt", "notes/meeting-07.md", "src/main.cpp",
                                         "data/customers.csv"};
    std::string text;
    for (size_t i = 0; text.size() < bytes; ++i) text += std::string(kParts[i % 4]) + "\n";
    text.resize(bytes);
    while (IsCLocaleSpace(text.back())) text.back() = 'x';
    return text;
}

// Head and tail of 600 bytes around the omission marker (ASCII text).
std::string AsciiPreview(const std::string& text) {
    // Needs more than 1200 bytes, or the subtraction goes wrong. For 65537 bytes it reports 64337
    // omitted.
    return text.substr(0, 600) + "\n...[" + std::to_string(text.size() - 1200) +
           " bytes omitted from this diagnostic preview]...\n" + text.substr(text.size() - 600);
}

std::vector<CorpusReply> BuildCorpus() {
    std::vector<CorpusReply> rows;
    // Takes the row by value, so a temporary is moved in, while a named row is copied and must be
    // complete before it is added.
    auto add = [&rows](CorpusReply row) { rows.push_back(std::move(row)); };

    // Prose alone.
    add(Prose("no opener", "The file has 42 lines and no TODO markers. Anything else?"));
    add(Prose(
        "tags in prose are no opener",
        "Write <tool_call ...> or <|tool_call> in your own replies; </tool_call> alone closes nothing."));

    // The tagged form.
    add(Call("tagged, name padded, no args",
             "Let me cancel it.\n<tool_call><name> Reminder_Cancel </name></tool_call>\nOne moment.",
             "reminder_cancel", "", kCancelNeedsId, "Let me cancel it.\n\nOne moment."));
    add(Call("tagged, args before name",
             "<tool_call><args>\n  notes/todo.md\n</args><name>read</name></tool_call>", "read",
             "notes/todo.md", "", ""));
    // Text outside the tags is ignored in the tagged form, unlike the function form below, where
    // trailing text is an error.
    add(Call("tagged, prose inside the block",
             "Sure.<tool_call>\nI will use <name>reminder_list</name> now.\n</tool_call>", "reminder_list",
             "", "", "Sure."));
    // An unregistered name is still a parsed call, so name and args are filled in and only the
    // message tells it apart.
    add(Call("tagged, unknown tool", "<tool_call><name>Frobnicate</name><args>x</args></tool_call> ok",
             "frobnicate", "x", "unknown tool: frobnicate", " ok"));
    add(Call("tagged, validator refuses",
             "<tool_call><name>reminder_list</name><args>today</args></tool_call>", "reminder_list", "today",
             "reminder_list does not accept args", ""));
    // The closer is present, so the block is complete and the fault reported is the name tag. With
    // no closer either, the unterminated message is expected instead, as in the row "tagged, no
    // </name> and no closer".
    add(Fail("tagged, </name> missing", "Checking <tool_call><name>read<args>a.txt</args></tool_call>",
             kMissingName, "Checking ", "<tool_call><name>read<args>a.txt</args></tool_call>"));
    add(Fail("tagged, no name", "<tool_call><args>a.txt</args></tool_call>\nDone.", kMissingName, "\nDone.",
             "<tool_call><args>a.txt</args></tool_call>"));
    add(Fail("tagged, </args> missing", "<tool_call><name>read</name><args>a.txt</tool_call>",
             kMissingArgsClose, "", "<tool_call><name>read</name><args>a.txt</tool_call>"));
    // A name tag holding only blanks has its own message, distinct from a missing tag.
    add(Fail("tagged, empty name", "<tool_call><name> \t</name><args>a.txt</args></tool_call>", kEmptyName,
             "", "<tool_call><name> \t</name><args>a.txt</args></tool_call>"));

    // The function form.
    add(Call(
        "function, one parameter",
        "Opening "
        "it.\n<tool_call>\n<function=read>\n<parameter=path>\na.txt\n</parameter>\n</function>\n</tool_call>",
        "read", "a.txt", "", "Opening it.\n"));
    add(Call("function, args tags", "<tool_call><function=Read><args>a.txt</args></function></tool_call>",
             "read", "a.txt", "", ""));
    add(Call("function, name closed by </function>",
             "<tool_call><function>reminder_list</function></tool_call>", "reminder_list", "", "", ""));
    add(Call("function, name closed by </name>",
             "<tool_call><function=read</name><args>a.txt</args></tool_call>", "read", "a.txt", "", ""));
    {
        const std::string block =
            "<tool_call><function=read><parameter=path>reports/2026/quarterly-summary.txt</parameter>"
            "<parameter=encoding>utf-8</parameter></function></tool_call>";
        add(Fail("function, two parameters", "Reading both.\n" + block,
                 YouWrote("<function=read><parameter=path>reports/2026/quarterly-summar"), "Reading both.\n",
                 block));
    }
    {
        const std::string block =
            "<tool_call><function=read><parameter=path>a.txt</parameter></function> please</tool_call>";
        // One parameter would be fine by itself; the words after </function> cause the refusal.
        // The 60 bytes end with the space before "please".
        add(Fail("function, text after the tag", block,
                 YouWrote("<function=read><parameter=path>a.txt</parameter></function> "), "", block));
    }

    // The call form.
    add(Call("call, braces, its own closer",
             "Reading: <|tool_call>call:read{a.txt}<tool_call|> then I summarise.", "read", "a.txt", "",
             "Reading:  then I summarise."));
    add(Call("call, braces, tagged closer", "<|tool_call>call:read{a.txt}</tool_call>", "read", "a.txt", "",
             ""));
    // Inside the braces an <args> wrapper, or an "args:" label as in the next row, is peeled off.
    add(Call("call, <args> inside braces", "<|tool_call>call:read{<args>a.txt</args>}<tool_call|>", "read",
             "a.txt", "", ""));
    add(Call("call, args: inside braces", "<|tool_call>call:read{args: a.txt}<tool_call|>", "read", "a.txt",
             "", ""));
    // Only the outer pair of braces is syntax. The inner pair belongs to the JSON, which is passed
    // on unparsed.
    add(Call("call, JSON inside braces", "<|tool_call>call:READ{{\"path\": \"a.txt\"}}<tool_call|>", "read",
             "{\"path\": \"a.txt\"}", "", ""));
    add(Call("call, name then <args>", "<|tool_call>call:read <args>a.txt</args><tool_call|>", "read",
             "a.txt", "", ""));
    add(Call("call, tagged body", "<|tool_call>call:<name>read</name><args>a.txt</args><tool_call|>", "read",
             "a.txt", "", ""));
    // Without braces the name runs up to the closer and the arguments are empty.
    add(Call("call, no braces", "<|tool_call>call:reminder_list<tool_call|>", "reminder_list", "", "", ""));
    add(Fail("call, no name", "<|tool_call>call:{a.txt}<tool_call|>", kCallWithoutName, "",
             "<|tool_call>call:{a.txt}<tool_call|>"));
    add(Fail("call, unbalanced braces", "<|tool_call>call:read{a.txt<tool_call|>", kUnbalancedBraces, "",
             "<|tool_call>call:read{a.txt<tool_call|>"));
    add(Fail("call, name then <args> unclosed", "<|tool_call>call:read <args>a.txt<tool_call|>",
             kMissingArgsClose, "", "<|tool_call>call:read <args>a.txt<tool_call|>"));
    // Either closer ends this form and the earliest wins, so the later <tool_call|> is ordinary
    // visible text.
    add(Call("call, the first closer ends the block",
             "<|tool_call>call:read{a.txt}</tool_call> and <tool_call|>", "read", "a.txt", "",
             " and <tool_call|>"));
    add(Call("call without colon, tagged body",
             "<|tool_call>call<name>read</name><args>a.txt</args></tool_call>", "read", "a.txt", "", ""));
    // Without the colon the block follows the tagged form's rules. <tool_call|> then closes
    // nothing, stays in the preview and leads to the message that names </tool_call> alone.
    add(Fail("call without colon takes only </tool_call>", "<|tool_call>call<name>read</name><tool_call|>",
             kUnterminatedTagged, "", "<|tool_call>call<name>read</name><tool_call|>"));

    // Placeholders of the format example.
    add(Call("placeholder ARGS", "<tool_call><name>read</name><args>ARGS</args></tool_call>", "read", "ARGS",
             Placeholder("ARGS"), ""));
    add(Call("placeholder <args>", "<tool_call><name>read</name><args><args></args></tool_call>", "read",
             "<args>", Placeholder("<args>"), ""));
    add(Call("placeholder three full stops", "<tool_call><name>read</name><args> ... </args></tool_call>",
             "read", "...", Placeholder("..."), ""));
    add(Call("placeholder ellipsis", "<tool_call><name>read</name><args>\xE2\x80\xA6</args></tool_call>",
             "read", "\xE2\x80\xA6", Placeholder("\xE2\x80\xA6"), ""));
    add(Call("placeholder in the call form", "<|tool_call>call:read{ARGS}<tool_call|>", "read", "ARGS",
             Placeholder("ARGS"), ""));
    add(Call("lower-case args is no placeholder", "<tool_call><name>read</name><args>args</args></tool_call>",
             "read", "args", "", ""));

    // Only the first block is read.
    add(Call("two blocks",
             "First <tool_call><name>read</name><args>a.txt</args></tool_call> then "
             "<tool_call><name>read</name><args>b.txt</args></tool_call>",
             "read", "a.txt", "", "First  then <tool_call><name>read</name><args>b.txt</args></tool_call>"));

    // Block size: 34 bytes before the arguments, 19 after.
    {
        // 65536 - 53 = 65483 bytes of arguments bring the block to the limit exactly, which is
        // still accepted; one byte more is refused. The text before and after is outside the
        // count.
        const std::string block =
            "<tool_call><name>read</name><args>" + PathList(65536 - 53) + "</args></tool_call>";
        add(Call("closed block of 65536 bytes", "Reading the list:\n" + block + "\nDone.", "read",
                 PathList(65536 - 53), "", "Reading the list:\n\nDone."));
        const std::string over =
            "<tool_call><name>read</name><args>" + PathList(65537 - 53) + "</args></tool_call>";
        add(Fail("closed block of 65537 bytes", "Reading the list:\n" + over + "\nDone.", kBlockOverLimit,
                 "Reading the list:\n\nDone.", AsciiPreview(over)));
    }

    // Thinking layouts.
    add(Call("opener inside thinking skipped",
             "<think>Maybe <tool_call><name>reminder_list</name></tool_call> first?</think>No, read it: "
             "<tool_call><name>read</name><args>a.txt</args></tool_call>",
             "read", "a.txt", "",
             "<think>Maybe <tool_call><name>reminder_list</name></tool_call> first?</think>No, read it: "));
    // With no </think> everything to the end is thinking, so even a complete block gives no call
    // and no error.
    add(Prose("unclosed thinking hides the rest",
              "<think>I could call <tool_call><name>read</name><args>a.txt</args></tool_call> and then"));
    {
        // A </think> with no <think> before it turns all the text in front of it into thinking, so
        // a.txt is skipped and b.txt is read.
        CorpusReply row = Call("lone </think> makes an earlier complete block thinking",
                               "The user wants <tool_call><name>read</name><args>a.txt</args></tool_call>, I "
                               "think.</think>Reading b "
                               "instead: <tool_call><name>read</name><args>b.txt</args></tool_call>",
                               "read", "b.txt", "",
                               "The user wants <tool_call><name>read</name><args>a.txt</args></tool_call>, I "
                               "think.</think>Reading b "
                               "instead: ");
        // Call has no parameter for this flag, so the row is held in a variable and marked before
        // add copies it.
        row.streamReportsSkippedBlock = true;
        add(row);
    }
    // No streaming flag here: the first opener has no closer before </think>, so there is no
    // finished block to report early.
    add(Call("lone </think> after an opener without a name",
             "Plan: maybe <tool_call> something</think>Answer: "
             "<tool_call><name>read</name><args>b.txt</args></tool_call>",
             "read", "b.txt", "", "Plan: maybe <tool_call> something</think>Answer: "));
    add(Call("block followed by a thinking section",
             "<tool_call><name>read</name><args>a.txt</args></tool_call><think>Was that right?</think>",
             "read", "a.txt", "", "<think>Was that right?</think>"));
    add(Call(
        "thinking before the call",
        "<think>Need the file first.</think>\n<tool_call><name>read</name><args>a.txt</args></tool_call>",
        "read", "a.txt", "", "<think>Need the file first.</think>\n"));
    // Here </think> stands where the closer belongs, after a full name and arguments, and is
    // consumed with the block.
    add(Call("named block ended by </think>", "<tool_call><name>read</name><args>a.txt</args></think>",
             "read", "a.txt", "", ""));
    // A call: opener is not turned into thinking by a later lone </think>. It is therefore an
    // unterminated call, and everything from the opener on moves to the preview.
    add(Fail("call form before a lone </think> counts",
             "Thinking about <|tool_call>call:read{a.txt} maybe</think>Done.", kUnterminatedCall,
             "Thinking about ", "<|tool_call>call:read{a.txt} maybe</think>Done."));

    // Blocks without a closer: the five shapes and their near misses.
    add(Call("unclosed call, <args> in braces", "Reading it now.\n<|tool_call>call:read{<args>a.txt</args>}",
             "read", "a.txt", "", "Reading it now.\n"));
    add(Call("unclosed call, space before the last brace", "<|tool_call>call:read{<args>a.txt</args>\n}\n",
             "read", "a.txt", "", ""));
    add(Fail("unclosed call, text after the brace", "<|tool_call>call:read{<args>a.txt</args>} done",
             kUnterminatedCall, "", "<|tool_call>call:read{<args>a.txt</args>} done"));
    // The stray </args> is what completes this shape; the same text closed by </path> is refused
    // below.
    add(Call("name, <path> tag, stray </args>", "<|tool_call>call:read <path>a.txt</args>", "read", "a.txt",
             "", ""));
    add(Call("name, <args> tag, no closer", "<|tool_call>call:read <args>a.txt</args>", "read", "a.txt", "",
             ""));
    add(Fail("name, <path> closed by </path>", "<|tool_call>call:read <path>a.txt</path>", kUnterminatedCall,
             "", "<|tool_call>call:read <path>a.txt</path>"));
    add(Call("name closed by </args>", "<|tool_call>call:reminder_list</args>", "reminder_list", "", "", ""));
    // The first </args> ends the name and the second ends the arguments. Without the second, the
    // arguments might be cut short, and the row after this expects a refusal.
    add(Call("name closed by </args>, args and </args>", "<|tool_call>call:read</args>a.txt</args>", "read",
             "a.txt", "", ""));
    add(Fail("name closed by </args>, args unclosed", "<|tool_call>call:read</args>a.txt", kUnterminatedCall,
             "", "<|tool_call>call:read</args>a.txt"));
    // The name must be alone on its line. In the next row "read file" holds a space, so it is not
    // taken as a name.
    add(Call("name line, args lines", "<|tool_call>call:read\na.txt</args>\n", "read", "a.txt", "", ""));
    add(Fail("name line with a space", "<|tool_call>call:read file\na.txt</args>", kUnterminatedCall, "",
             "<|tool_call>call:read file\na.txt</args>"));
    // Recovery does not bypass the registry: a recovered name is looked up like any other.
    add(Call("unknown tool recovered", "<|tool_call>call:frobnicate</args>", "frobnicate", "",
             "unknown tool: frobnicate", ""));
    add(Call("tagged body, stray closers",
             "<tool_call><name>read</name><args>a.txt</args></args></tool_call|>", "read", "a.txt", "", ""));
    // Four is the most that is accepted, counted after the </args> that closes the arguments: here
    // </args>, </name> and two </tool_call|>. The row with six </args> has five strays and fails.
    add(Call("tagged body, four stray closers",
             "<tool_call><name>read</name><args>a.txt</args></args></name></tool_call|> </tool_call|>",
             "read", "a.txt", "", ""));
    add(Call("tagged body, stray closer cut off", "<tool_call><name>read</name><args>a.txt</args></tool_ca",
             "read", "a.txt", "", ""));
    add(Call("tagged body, nothing after it", "text <tool_call><name>reminder_list</name>", "reminder_list",
             "", "", "text "));
    add(Fail("tagged body, five stray closers",
             "<tool_call><name>read</name><args>a.txt</args></args></args></args></args></args>",
             kUnterminatedTagged, "",
             "<tool_call><name>read</name><args>a.txt</args></args></args></args></args></args>"));
    // <tool_call|> has no slash, so it neither closes the tagged form nor counts as a stray
    // closing tag, unlike </tool_call|> above.
    add(Fail("tagged body, trailed by <tool_call|>",
             "<tool_call><name>read</name><args>a.txt</args><tool_call|>", kUnterminatedTagged, "",
             "<tool_call><name>read</name><args>a.txt</args><tool_call|>"));
    add(Fail("tagged, no </name> and no closer", "text <tool_call><name>read", kUnterminatedTagged, "text ",
             "<tool_call><name>read"));
    {
        // 28 bytes before the arguments, 8 after.
        const std::string at = "<|tool_call>call:read{<args>" + PathList(65536 - 36) + "</args>}";
        add(Call("recovered tail of 65536 bytes", "List:\n" + at, "read", PathList(65536 - 36), "",
                 "List:\n"));
        const std::string over = "<|tool_call>call:read{<args>" + PathList(65537 - 36) + "</args>}";
        // Past the limit the size message replaces the usual unterminated one, although the shape
        // itself is recoverable.
        add(Fail("recovery tail of 65537 bytes", "List:\n" + over, kTailOverLimit, "List:\n",
                 AsciiPreview(over)));
    }

    // Arguments copied from an elided history entry.
    add(Call(
        "elided arguments with a saved path",
        "<tool_call><name>read</name><args>report.txt... [TRUNCATED: 4096 more bytes of this old, "
        "already-executed tool call elided to fit context. Not runnable as shown; full text: "
        "Vars/elided_00ab.txt]</args></tool_call>",
        "read",
        "report.txt... [TRUNCATED: 4096 more bytes of this old, already-executed tool call elided to fit "
        "context. Not runnable as shown; full text: Vars/elided_00ab.txt]",
        "No tool was executed. These arguments contain text copied from an OLD tool call whose arguments "
        "were "
        "shortened in the conversation history (the marker \"... elided to fit context\"). That copy is "
        "truncated: running it would execute or write only part of the original. The full original text is "
        "saved at Vars/elided_00ab.txt: read it, then reissue the call with the complete text (edited as "
        "needed). Never include the elision marker in a tool call.",
        ""));
    return rows;
}

}  // namespace

const std::vector<CorpusReply>& ToolCallReplyCorpus() {
    // Built on the first call. Static initialisers in other files should not call this, as the
    // message strings above may not be constructed by then.
    static const std::vector<CorpusReply> corpus = BuildCorpus();
    return corpus;
}

void EnsureCorpusTools() {
    InstallToolCatalog();  // false when the registry is built already
    ToolRegistry& registry = ToolRegistry::Instance();
    auto fileIfMissing = [&registry](const std::string& name, std::function<bool(const std::string&)> accepts,
                                     const std::string& message) {
        // A tool already registered is kept, so its own validator decides and its messages must
        // equal the ones used here.
        if (registry.Find(name)) return;
        ToolSpec spec;
        spec.name = name;
        spec.parameters = "{\"type\":\"object\",\"properties\":{}}";
        // Captures copies because the validator outlives this call, while message refers to an
        // argument that may be a temporary.
        spec.validator = [accepts, message](const std::string& args, std::string& error) {
            if (accepts(args)) return true;
            error = message;
            return false;
        };
        registry.IndexTool(std::move(spec));
    };
    // Arguments of blanks alone count as empty for all three tools. read and reminder_cancel
    // refuse them, whereas reminder_list accepts nothing else, so "today" fails.
    fileIfMissing(
        "read", [](const std::string& args) { return !TrimToolCallText(args).empty(); }, kReadNeedsPath);
    fileIfMissing(
        "reminder_cancel", [](const std::string& args) { return !TrimToolCallText(args).empty(); },
        kCancelNeedsId);
    fileIfMissing(
        "reminder_list", [](const std::string& args) { return TrimToolCallText(args).empty(); },
        "reminder_list does not accept args");
}
