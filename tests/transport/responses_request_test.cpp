/*
 * Checks, by comparing exact text, how a chat request body is rewritten into a Responses request
 * body, and which requests are refused. Two table tests push bodies through one helper that turns
 * a result or a thrown failure into a plain string, so success and failure are compared the same
 * way. Smaller tests call the path check and the field reader directly, and the last one covers
 * bodies that never become a JSON object. The tests share helpers, a case type and one constant
 * sentence but no changing state.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <Poco/Exception.h>

#include "transport/responses_request.h"

namespace {

// Result text, or "error: " + the failure sentence.
std::string Convert(const std::string& body) {
    // Just std::runtime_error is turned into text here. Poco::Exception derives from
    // std::exception and not from std::runtime_error, so a JSON library error passes straight
    // through and makes the calling test fail instead of looking like one of the fixed sentences.
    // Widening the catch would hide that difference between the two kinds of failure.
    try {
        return BuildResponsesRequest(body);
    } catch (const std::runtime_error& error) {
        // The prefix keeps the two outcomes apart: a converted body starts with "{", so a failure
        // can never equal an expected result, nor a result an expected failure.
        return std::string("error: ") + error.what();
    }
}

// Both arguments are pasted in as raw JSON, with no quoting or escaping. messages need not be an
// array, which lets a case pass a bad list. extra sits between two members, so when it is not
// empty it must end with its own comma: "[]" with "stream":false, gives
// {"model":"m","stream":false,"messages":[]}. Without that comma the body would not parse, and the
// case would fail in the JSON library instead of testing its rule.
std::string WithMessages(const std::string& messages, const std::string& extra = "") {
    return R"({"model":"m",)" + extra + R"("messages":)" + messages + "}";
}

// Output text expected for a call that appears in the saved output but not in the message's
// tool_calls. It has to match the converter's wording to the letter. The expected body places it
// between JSON quotes as it stands, so the sentence must stay free of quotes, backslashes and
// other characters that JSON would escape. The two literals join into one, which is why the first
// ends in a space.
const char kNotExecuted[] =
    "This tool call was not executed: Corvantis selected only part of this batch. Request it "
    "again if still needed.";

// The whole path has to match, with case and leading slash. One trailing slash is tolerated and a
// second is not: "/v1/responses/" passes while "/v1/responses//" fails. The "/v1" part may be left
// out, but nothing may follow the last word, as "/v1/responses/x" shows.
TEST(ResponsesRequestTest, RecognisesResponsesPaths) {
    const struct {
        const char* m_path;
        bool m_expected;
    } cases[] = {
        {"/v1/responses", true},
        {"/responses", true},
        {"/v1/responses/", true},
        {"/responses/", true},
        {"/v1/responses//", false},
        {"/V1/responses", false},
        {"/v1/Responses", false},
        {"/v1/responses/x", false},
        {"", false},
        {"/", false},
        {"/v1/chat/completions", false},
        {"v1/responses", false},
    };
    // The path is streamed into the failure message because every row shares this one line. The
    // row with the empty path prints nothing there.
    for (const auto& c : cases) EXPECT_EQ(IsResponsesPath(c.m_path), c.m_expected) << c.m_path;
}

// The reader must tell a string from everything else without converting. An empty string counts as
// present and is returned, so a caller that needs a non-empty value has to check that itself, as
// the empty call id cases further down show. The number 5 is refused, although a Poco Var could
// turn it into "5".
TEST(ResponsesRequestTest, RequireResponsesFieldAcceptsOnlyStrings) {
    // Object::Ptr is a Poco shared pointer and takes ownership of the new object, so nothing has
    // to be deleted here.
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
    object->set("s", std::string("text"));
    object->set("e", std::string());
    object->set("n", 5);
    // An empty Var is how Poco holds a JSON null. The key exists but has no value, which makes
    // this a different case from "absent", where the key was never set.
    object->set("z", Poco::Dynamic::Var());
    EXPECT_EQ(RequireResponsesField(object, "s"), "text");
    EXPECT_EQ(RequireResponsesField(object, "e"), "");
    // A wrong type, a null and a missing key must all give the same sentence, ending in the key
    // that was asked for: "n" gives "Invalid Responses field: n". The later failure table relies
    // on this form for names such as role, url and call_id.
    for (const char* key : {"n", "z", "absent"}) {
        try {
            RequireResponsesField(object, key);
            // Reached only when the call returns, so a value accepted by mistake is reported with
            // its key. Without this line such a key would pass unnoticed, since the comparison
            // sits in the handler.
            ADD_FAILURE() << key;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Invalid Responses field: ") + key);
        }
    }
    // A null pointer must be answered with the reader's own exception type. Dereferencing an empty
    // Poco pointer throws Poco's NullPointerException, which is not a std::runtime_error, so this
    // check would fail if the reader touched the object before testing it. Only the type is
    // checked here, not the text.
    EXPECT_THROW(RequireResponsesField(Poco::JSON::Object::Ptr(), "model"), std::runtime_error);
}

// One row for either table test. The name serves only to identify the row in a failure message, so
// it should be unique within its table.
struct ConversionCase {
    const char* name;
    std::string m_body;
    // Read differently by the two tables: in the conversion table it is the complete output body,
    // in the failure table it is the bare sentence, without the "error: " prefix.
    std::string m_expected;
};

// The output is compared as text, so key order and spacing count. Expected bodies are compact and
// list keys alphabetically at every depth, which is the order Poco's JSON object gives unless told
// to keep insertion order. This also affects data copied from the input: a parameters object sent
// as type, properties comes out as properties, type. Arrays keep their order. Each expected body
// also carries "store":false and a stream value, true unless the request holds a readable false. A
// new row has to follow all of this.
TEST(ResponsesRequestTest, ConvertsBodies) {
    // The densest row is the one re-sending saved output. Its tool_calls hold c1 and c3, while the
    // saved array holds a reasoning item, a message and calls c1, c2 and c3. Those five items go
    // out first and replace the content "ignored text". Then c2 gets the fixed not-executed
    // answer, and the tool messages for c1 and c3 follow, eight input items in all. The token
    // limit rows show that presence decides, not value: a null max_completion_tokens beside
    // max_tokens 50 still gives null.
    const ConversionCase cases[] = {
        {"plain text chat; only known keys carried over",
         R"({"model":"gpt-x","stream":true,"temperature":0.2,"stream_options":{"include_usage":true},
             "messages":[{"role":"system","content":"Be brief.","name":"ignored"},
                         {"role":"developer","content":"Rules."},
                         {"role":"user","content":"Hi"},
                         {"role":"assistant","content":"Hello"}]})",
         R"({"input":[{"content":"Be brief.","role":"system"},{"content":"Rules.","role":"developer"},)"
         R"({"content":"Hi","role":"user"},{"content":"Hello","role":"assistant"}],)"
         R"("model":"gpt-x","store":false,"stream":true})"},
        {"stream absent means true; false is kept",
         WithMessages(R"([{"role":"user","content":"x"}])", R"("stream":false,)"),
         R"({"input":[{"content":"x","role":"user"}],"model":"m","store":false,"stream":false})"},
        {"unreadable stream means true",
         WithMessages(R"([{"role":"user","content":"x"}])", R"("stream":{"a":1},)"),
         R"({"input":[{"content":"x","role":"user"}],"model":"m","store":false,"stream":true})"},
        {"prompt cache key only as a string",
         WithMessages(R"([{"role":"user","content":"x"}])", R"("prompt_cache_key":"k1",)"),
         R"({"input":[{"content":"x","role":"user"}],"model":"m","prompt_cache_key":"k1","store":false,"stream":true})"},
        {"non-string prompt cache key dropped",
         WithMessages(R"([{"role":"user","content":"x"}])", R"("prompt_cache_key":7,)"),
         R"({"input":[{"content":"x","role":"user"}],"model":"m","store":false,"stream":true})"},
        {"effort none becomes low for gpt-6-astra",
         R"({"model":"gpt-6-astra","reasoning_effort":"none","messages":[]})",
         R"({"input":[],"model":"gpt-6-astra","reasoning":{"effort":"low"},"store":false,"stream":true})"},
        {"minimal kept for gpt-6-astra",
         R"({"model":"gpt-6-astra","reasoning_effort":"minimal","messages":[]})",
         R"({"input":[],"model":"gpt-6-astra","reasoning":{"effort":"minimal"},"store":false,"stream":true})"},
        {"none kept for another model", R"({"model":"gpt-6","reasoning_effort":"none","messages":[]})",
         R"({"input":[],"model":"gpt-6","reasoning":{"effort":"none"},"store":false,"stream":true})"},
        {"null effort writes no reasoning", WithMessages("[]", R"("reasoning_effort":null,)"),
         R"({"input":[],"model":"m","store":false,"stream":true})"},
        {"null max_completion_tokens copied as null",
         WithMessages("[]", R"("max_completion_tokens":null,"max_tokens":50,)"),
         R"({"input":[],"max_output_tokens":null,"model":"m","store":false,"stream":true})"},
        {"max_completion_tokens wins over max_tokens",
         WithMessages("[]", R"("max_completion_tokens":100,"max_tokens":50,)"),
         R"({"input":[],"max_output_tokens":100,"model":"m","store":false,"stream":true})"},
        {"max_tokens used alone", WithMessages("[]", R"("max_tokens":50,)"),
         R"({"input":[],"max_output_tokens":50,"model":"m","store":false,"stream":true})"},
        {"tools converted with include and parallel flag",
         WithMessages("[]",
                      R"("parallel_tool_calls":false,"tools":[{"type":"function","function":{"name":"read",
                         "description":"Reads a file.","parameters":{"type":"object","properties":{"path":{"type":"string"}}}}},
                         {"type":"function","function":{"name":"ls","description":null,"parameters":null}}],)"),
         R"({"include":["reasoning.encrypted_content"],"input":[],"model":"m","parallel_tool_calls":false,)"
         R"("store":false,"stream":true,"tools":[{"description":"Reads a file.","name":"read",)"
         R"("parameters":{"properties":{"path":{"type":"string"}},"type":"object"},"strict":false,"type":"function"},)"
         R"({"name":"ls","strict":false,"type":"function"}]})"},
        {"parameters of any type copied",
         WithMessages("[]",
                      R"("tools":[{"type":"function","function":{"name":"f","parameters":[1,"two"]}}],)"),
         R"({"include":["reasoning.encrypted_content"],"input":[],"model":"m","store":false,"stream":true,)"
         R"("tools":[{"name":"f","parameters":[1,"two"],"strict":false,"type":"function"}]})"},
        {"empty tools write nothing, not even the parallel flag",
         WithMessages("[]", R"("parallel_tool_calls":true,"tools":[],)"),
         R"({"input":[],"model":"m","store":false,"stream":true})"},
        {"tools that are not an array are ignored",
         WithMessages("[]", R"("parallel_tool_calls":true,"tools":{"type":"function"},)"),
         R"({"input":[],"model":"m","store":false,"stream":true})"},
        {"null parallel flag not copied",
         WithMessages("[]",
                      R"("parallel_tool_calls":null,"tools":[{"type":"function","function":{"name":"f"}}],)"),
         R"({"include":["reasoning.encrypted_content"],"input":[],"model":"m","store":false,"stream":true,)"
         R"("tools":[{"name":"f","strict":false,"type":"function"}]})"},
        {"user text and image parts",
         WithMessages(R"([{"role":"user","content":[{"type":"text","text":"What is this?"},
                          {"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA","detail":"high"}},
                          {"type":"image_url","image_url":{"url":"https://example.invalid/a.png"}}]}])"),
         R"({"input":[{"content":[{"text":"What is this?","type":"input_text"},)"
         R"({"detail":"high","image_url":"data:image/png;base64,AAAA","type":"input_image"},)"
         R"({"image_url":"https://example.invalid/a.png","type":"input_image"}],"role":"user"}],)"
         R"("model":"m","store":false,"stream":true})"},
        {"assistant text parts allowed",
         WithMessages(R"([{"role":"assistant","content":[{"type":"text","text":"a"}]}])"),
         R"({"input":[{"content":[{"text":"a","type":"input_text"}],"role":"assistant"}],"model":"m","store":false,"stream":true})"},
        {"tool calls without saved output, then their results",
         WithMessages(R"([{"role":"user","content":"list"},
             {"role":"assistant","content":"Looking.","tool_calls":[
                {"id":"call_1","type":"function","function":{"name":"ls","arguments":"{\"path\":\".\"}"}},
                {"id":"call_2","type":"function","function":{"name":"pwd"}},
                {"id":"call_3","type":"function","function":{"name":"x","arguments":null}}]},
             {"role":"tool","tool_call_id":"call_1","content":"a.txt"},
             {"role":"tool","tool_call_id":"call_2","content":"/home"}])"),
         R"({"input":[{"content":"list","role":"user"},{"content":"Looking.","role":"assistant"},)"
         R"({"arguments":"{\"path\":\".\"}","call_id":"call_1","name":"ls","type":"function_call"},)"
         R"({"arguments":"{}","call_id":"call_2","name":"pwd","type":"function_call"},)"
         R"({"arguments":"{}","call_id":"call_3","name":"x","type":"function_call"},)"
         R"({"call_id":"call_1","output":"a.txt","type":"function_call_output"},)"
         R"({"call_id":"call_2","output":"/home","type":"function_call_output"}],)"
         R"("model":"m","store":false,"stream":true})"},
        {"tool calls with non-string content give no text item",
         WithMessages(R"([{"role":"assistant","content":[{"type":"text","text":"dropped"}],"tool_calls":[
                {"id":"c","type":"function","function":{"name":"f","arguments":"{}"}}]}])"),
         R"({"input":[{"arguments":"{}","call_id":"c","name":"f","type":"function_call"}],"model":"m","store":false,"stream":true})"},
        {"tool calls with empty content give no text item",
         WithMessages(R"([{"role":"assistant","content":"","tool_calls":[]}])"),
         R"({"input":[],"model":"m","store":false,"stream":true})"},
        {"null tool_calls is a plain message",
         WithMessages(R"([{"role":"assistant","content":"plain","tool_calls":null}])"),
         R"({"input":[{"content":"plain","role":"assistant"}],"model":"m","store":false,"stream":true})"},
        {"saved output re-sent, unexecuted call answered",
         WithMessages(R"([{"role":"assistant","content":"ignored text","tool_calls":[
                {"id":"c1","type":"function","function":{"name":"read","arguments":"{\"p\":1}"}},
                {"id":"c3","type":"function","function":{"name":"ls","arguments":"{}"}}],
              "cv_responses_output":[
                {"type":"reasoning","id":"rs_1","summary":[],"encrypted_content":"ENC"},
                {"type":"message","id":"msg_1","role":"assistant","content":[{"type":"output_text","text":"Sure."}]},
                {"type":"function_call","id":"fc_1","call_id":"c1","name":"read","arguments":"{\"p\":1}","status":"completed"},
                {"type":"function_call","id":"fc_2","call_id":"c2","name":"write","arguments":"{}"},
                {"type":"function_call","id":"fc_3","call_id":"c3","name":"ls","arguments":"{}"}]},
             {"role":"tool","tool_call_id":"c1","content":"one"},
             {"role":"tool","tool_call_id":"c3","content":"three"}])"),
         std::string(
             R"({"input":[{"encrypted_content":"ENC","id":"rs_1","summary":[],"type":"reasoning"},)"
             R"({"content":[{"text":"Sure.","type":"output_text"}],"id":"msg_1","role":"assistant","type":"message"},)"
             R"({"arguments":"{\"p\":1}","call_id":"c1","id":"fc_1","name":"read","status":"completed","type":"function_call"},)"
             R"({"arguments":"{}","call_id":"c2","id":"fc_2","name":"write","type":"function_call"},)"
             R"({"arguments":"{}","call_id":"c3","id":"fc_3","name":"ls","type":"function_call"},)"
             R"({"call_id":"c2","output":")") +
             kNotExecuted +
             R"(","type":"function_call_output"},)"
             R"({"call_id":"c1","output":"one","type":"function_call_output"},)"
             R"({"call_id":"c3","output":"three","type":"function_call_output"}],)"
             R"("model":"m","store":false,"stream":true})"},
        {"saved output matches an executed call without arguments as {}",
         WithMessages(
             R"([{"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"pwd"}}],
              "cv_responses_output":[{"type":"function_call","call_id":"c1","name":"pwd","arguments":"{}"}]}])"),
         R"({"input":[{"arguments":"{}","call_id":"c1","name":"pwd","type":"function_call"}],"model":"m","store":false,"stream":true})"},
        {"saved output that is an object is ignored",
         WithMessages(
             R"([{"role":"assistant","content":"Text","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}}],
              "cv_responses_output":{"type":"message"}}])"),
         R"({"input":[{"content":"Text","role":"assistant"},{"arguments":"{}","call_id":"c1","name":"f","type":"function_call"}],)"
         R"("model":"m","store":false,"stream":true})"},
        {"null saved output takes the plain path",
         WithMessages(R"([{"role":"assistant","content":"T","tool_calls":[],"cv_responses_output":null}])"),
         R"({"input":[{"content":"T","role":"assistant"}],"model":"m","store":false,"stream":true})"},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, so one run shows all rows that
    // differ. An exception that Convert does not catch still ends the loop at that row.
    for (const ConversionCase& c : cases) EXPECT_EQ(Convert(c.m_body), c.m_expected) << c.name;
}

// One bad element refuses the whole request, and the sentence must match exactly. Null is not
// treated alike everywhere: a null tool_calls counts as missing and a null tool description is
// dropped, but a null image detail is an error, and a mere "modalities" key is refused even when
// null. Content depends on the role too: a text part is fine in a user or assistant message but
// not in a tool result, and an image part passes for a user but not for an assistant or system
// message.
TEST(ResponsesRequestTest, FailsWithTheFixedSentences) {
    // A valid message, used by the last row only. It stands before one with the role "robot" to
    // show that a good start does not save the body: the outcome is the failure sentence and no
    // partial result.
    const std::string user = R"({"role":"user","content":"x"})";
    // The saved output rows fix how it is matched with tool_calls. Arguments are compared as text,
    // not as parsed JSON, so {"x":1} and {"x": 1} differ by one space and are refused. The match
    // is one-sided: with calls a and b executed and only a saved, b is missing and the request
    // fails, whereas a saved call that was not executed is allowed and answered, as the conversion
    // table shows. The saved empty id row has no name either, yet the id sentence is expected, so
    // the id must be checked before the name.
    const ConversionCase cases[] = {
        {"modalities, even null", WithMessages("[]", R"("modalities":null,)"),
         "This Responses connection supports text chat and function tools only."},
        {"functions", WithMessages("[]", R"("functions":[],)"),
         "This Responses connection supports text chat and function tools only."},
        {"no model", R"({"messages":[]})", "Invalid Responses field: model"},
        {"numeric model", R"({"model":3,"messages":[]})", "Invalid Responses field: model"},
        {"numeric effort", WithMessages("[]", R"("reasoning_effort":2,)"),
         "Invalid Responses field: reasoning_effort"},
        {"no messages", R"({"model":"m"})", "Chat request has no messages array."},
        {"messages not an array", R"({"model":"m","messages":{}})", "Chat request has no messages array."},
        {"message not an object", WithMessages("[1]"), "Invalid Responses field: role"},
        {"role missing", WithMessages(R"([{"content":"x"}])"), "Invalid Responses field: role"},
        {"unknown role", WithMessages(R"([{"role":"function","content":"x"}])"),
         "Unsupported message role for this Responses connection: function"},
        {"tool without call id", WithMessages(R"([{"role":"tool","content":"x"}])"),
         "Invalid Responses field: tool_call_id"},
        {"tool with array content",
         WithMessages(R"([{"role":"tool","tool_call_id":"c","content":[{"type":"text","text":"x"}]}])"),
         "Tool result message has no text content."},
        {"tool with null content", WithMessages(R"([{"role":"tool","tool_call_id":"c","content":null}])"),
         "Tool result message has no text content."},
        {"legacy function_call",
         WithMessages(R"([{"role":"assistant","content":"x","function_call":{"name":"f"}}])"),
         "Legacy function_call history is not supported on this Responses connection."},
        {"tool_call_id on a user message",
         WithMessages(R"([{"role":"user","content":"x","tool_call_id":"c"}])"),
         "Unexpected tool_call_id on a non-tool message."},
        {"no content", WithMessages(R"([{"role":"user"}])"), "Chat message has no content."},
        {"null content, null tool_calls",
         WithMessages(R"([{"role":"assistant","content":null,"tool_calls":null}])"),
         "Chat message has no content."},
        {"numeric content", WithMessages(R"([{"role":"user","content":5}])"), "Unsupported chat content."},
        {"part without type", WithMessages(R"([{"role":"user","content":[{"text":"x"}]}])"),
         "Invalid Responses field: type"},
        {"text part without text", WithMessages(R"([{"role":"user","content":[{"type":"text"}]}])"),
         "Invalid Responses field: text"},
        {"image part in an assistant message",
         WithMessages(R"([{"role":"assistant","content":[{"type":"image_url","image_url":{"url":"u"}}]}])"),
         "Unsupported attachment type on this Responses connection."},
        {"image part in a system message",
         WithMessages(R"([{"role":"system","content":[{"type":"image_url","image_url":{"url":"u"}}]}])"),
         "Unsupported attachment type on this Responses connection."},
        {"audio part",
         WithMessages(R"([{"role":"user","content":[{"type":"input_audio","input_audio":{}}]}])"),
         "Unsupported attachment type on this Responses connection."},
        {"image without url",
         WithMessages(R"([{"role":"user","content":[{"type":"image_url","image_url":{}}]}])"),
         "Invalid Responses field: url"},
        {"image url not an object",
         WithMessages(R"([{"role":"user","content":[{"type":"image_url","image_url":"u"}]}])"),
         "Invalid Responses field: url"},
        {"null detail",
         WithMessages(
             R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"u","detail":null}}]}])"),
         "Invalid Responses field: detail"},
        {"tool_calls not an array", WithMessages(R"([{"role":"assistant","content":"x","tool_calls":{}}])"),
         "Assistant tool_calls is not an array."},
        {"tool_calls entry not an object", WithMessages(R"([{"role":"assistant","tool_calls":["c"]}])"),
         "Invalid tool_calls entry."},
        {"tool_calls entry without id",
         WithMessages(R"([{"role":"assistant","tool_calls":[{"function":{"name":"f"}}]}])"),
         "Invalid Responses field: id"},
        {"tool_calls entry without function",
         WithMessages(R"([{"role":"assistant","tool_calls":[{"id":"c"}]}])"),
         "tool_calls entry has no function object."},
        {"empty call id",
         WithMessages(R"([{"role":"assistant","tool_calls":[{"id":"","function":{"name":"f"}}]}])"),
         "Assistant tool_calls contains an empty or duplicate call id."},
        {"duplicate call id",
         WithMessages(
             R"([{"role":"assistant","tool_calls":[{"id":"c","function":{"name":"f"}},{"id":"c","function":{"name":"g"}}]}])"),
         "Assistant tool_calls contains an empty or duplicate call id."},
        {"function without name",
         WithMessages(R"([{"role":"assistant","tool_calls":[{"id":"c","function":{}}]}])"),
         "Invalid Responses field: name"},
        {"numeric arguments",
         WithMessages(
             R"([{"role":"assistant","tool_calls":[{"id":"c","function":{"name":"f","arguments":{}}}]}])"),
         "Invalid Responses field: arguments"},
        {"saved item without type",
         WithMessages(R"([{"role":"assistant","tool_calls":[],"cv_responses_output":[{"id":"x"}]}])"),
         "Invalid Responses field: type"},
        {"saved call without call id",
         WithMessages(
             R"([{"role":"assistant","tool_calls":[],"cv_responses_output":[{"type":"function_call","name":"f"}]}])"),
         "Invalid Responses field: call_id"},
        {"saved empty call id",
         WithMessages(
             R"([{"role":"assistant","tool_calls":[],"cv_responses_output":[{"type":"function_call","call_id":""}]}])"),
         "Saved Responses output contains an empty or duplicate call id."},
        {"saved duplicate call id",
         WithMessages(R"([{"role":"assistant","tool_calls":[],"cv_responses_output":[
             {"type":"function_call","call_id":"a","name":"f","arguments":"{}"},
             {"type":"function_call","call_id":"a","name":"f","arguments":"{}"}]}])"),
         "Saved Responses output contains an empty or duplicate call id."},
        {"saved call with another name",
         WithMessages(
             R"([{"role":"assistant","tool_calls":[{"id":"a","function":{"name":"f","arguments":"{}"}}],
             "cv_responses_output":[{"type":"function_call","call_id":"a","name":"g","arguments":"{}"}]}])"),
         "Saved Responses output does not match the executed tool call."},
        {"saved call with other arguments",
         WithMessages(
             R"([{"role":"assistant","tool_calls":[{"id":"a","function":{"name":"f","arguments":"{\"x\":1}"}}],
             "cv_responses_output":[{"type":"function_call","call_id":"a","name":"f","arguments":"{\"x\": 1}"}]}])"),
         "Saved Responses output does not match the executed tool call."},
        {"saved executed call without arguments",
         WithMessages(
             R"([{"role":"assistant","tool_calls":[{"id":"a","function":{"name":"f","arguments":"{}"}}],
             "cv_responses_output":[{"type":"function_call","call_id":"a","name":"f"}]}])"),
         "Invalid Responses field: arguments"},
        {"saved hosted tool item",
         WithMessages(
             R"([{"role":"assistant","tool_calls":[],"cv_responses_output":[{"type":"web_search_call"}]}])"),
         "Saved Responses output contains an unsupported item."},
        {"saved output missing an executed call",
         WithMessages(
             R"([{"role":"assistant","tool_calls":[{"id":"a","function":{"name":"f"}},{"id":"b","function":{"name":"g"}}],
             "cv_responses_output":[{"type":"function_call","call_id":"a","name":"f","arguments":"{}"}]}])"),
         "Saved Responses output is missing an executed tool call."},
        {"tool not an object", WithMessages("[]", R"("tools":["f"],)"), "Invalid tool catalog entry."},
        {"tool without type", WithMessages("[]", R"("tools":[{"function":{"name":"f"}}],)"),
         "Invalid Responses field: type"},
        {"hosted tool", WithMessages("[]", R"("tools":[{"type":"web_search"}],)"),
         "Only function tools are supported on this Responses connection."},
        {"tool without function", WithMessages("[]", R"("tools":[{"type":"function"}],)"),
         "Tool catalog entry has no function object."},
        {"tool without name", WithMessages("[]", R"("tools":[{"type":"function","function":{}}],)"),
         "Invalid Responses field: name"},
        {"numeric description",
         WithMessages("[]", R"("tools":[{"type":"function","function":{"name":"f","description":1}}],)"),
         "Invalid Responses field: description"},
        {"a later bad message fails the whole body", WithMessages("[" + user + R"(,{"role":"robot"}])"),
         "Unsupported message role for this Responses connection: robot"},
    };
    // The prefix is added here so that the rows can hold plain sentences. If a body is accepted by
    // mistake, Convert returns its JSON, and the mismatch prints that next to the row's name.
    for (const ConversionCase& c : cases) EXPECT_EQ(Convert(c.m_body), "error: " + c.m_expected) << c.name;
}

// These bodies fail before any field is looked at, so none of the fixed sentences applies. Convert
// would let such an exception escape, which is why the builder is called directly here.
TEST(ResponsesRequestTest, BodiesThatAreNotObjectsFailInTheJsonLibrary) {
    // Two kinds of input are mixed on purpose of coverage: "not json" and the cut-off {"model":
    // cannot be parsed, while [1,2] and "text" are valid JSON whose top level is not an object.
    // Both kinds must end in the same exception family.
    for (const char* body : {"not json", "[1,2]", "\"text\"", "{\"model\":"}) {
        // The order of the handlers matters. Poco::Exception is itself a std::exception, so with
        // the general handler first the expected errors would land there and be counted as
        // failures.
        try {
            BuildResponsesRequest(body);
            // Runs only if a request was built from such a body, which would otherwise go
            // unnoticed because the expected handler has nothing to check.
            ADD_FAILURE() << body;
        } catch (const Poco::Exception&) {
            // reported by the worker as a library error
        } catch (const std::exception& other) {
            // Takes every other standard exception, std::runtime_error included. A fixed sentence
            // thrown for one of these bodies is therefore a test failure, and its text is printed
            // after the body to show which one it was.
            ADD_FAILURE() << body << ": " << other.what();
        }
    }
}

}  // namespace
