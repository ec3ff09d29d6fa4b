// The recorded Responses streams are realistic: the official openai client
// (Node) accepts them from a loopback server and assembles the same reply
// text and function calls as the event machine.

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>

#include "platform/process.h"
#include "tests/support/child_output.h"
#include "tests/transport/responses_fixtures.h"
#include "transport/responses_request.h"

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// Serves one recorded stream as server-sent events to every POST.
class SseStreamServer {
public:
    explicit SseStreamServer(std::vector<std::string> events)
        : m_socket(Poco::Net::SocketAddress("127.0.0.1", 0)),
          m_server(new Factory(this), m_socket, new Poco::Net::HTTPServerParams) {
        m_events = std::move(events);
        m_server.start();  // the socket already listens, so clients may connect now
    }
    ~SseStreamServer() { m_server.stopAll(true); }

    std::string BaseUrl() const {
        return "http://127.0.0.1:" + std::to_string(m_socket.address().port()) + "/v1";
    }
    std::string Path() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_path;
    }
    std::string Body() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_body;
    }

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(SseStreamServer* owner) : m_owner(owner) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response) override {
            std::string body;
            Poco::StreamCopier::copyToString(request.stream(), body);
            {
                std::lock_guard<std::mutex> lock(m_owner->m_mutex);
                m_owner->m_path = request.getURI();
                m_owner->m_body = body;
            }
            response.setContentType("text/event-stream");
            response.setChunkedTransferEncoding(true);
            std::ostream& out = response.send();
            for (const std::string& line : m_owner->m_events) {
                Poco::JSON::Parser parser;
                const Object::Ptr event = parser.parse(line).extract<Object::Ptr>();
                out << "event: " << event->getValue<std::string>("type") << "\n"
                    << "data: " << line << "\n\n";
                out.flush();
            }
        }

    private:
        SseStreamServer* m_owner;
    };

    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(SseStreamServer* owner) : m_owner(owner) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
            return new Handler(m_owner);
        }

    private:
        SseStreamServer* m_owner;
    };

    std::vector<std::string> m_events;
    Poco::Net::ServerSocket m_socket;
    Poco::Net::HTTPServer m_server;
    std::mutex m_mutex;
    std::string m_path;
    std::string m_body;
};

struct NodeRun {
    bool m_ok = false;
    int exitCode = -1;
    std::string stdoutText;
    std::string stderrText;
};

NodeRun RunNodeClient(const std::string& node, const std::string& baseUrl) {
    platform::SpawnOptions options;
    options.argv = {node, responses_test::FixtureDir() + "/node/assemble.cjs", baseUrl};
    const cvtest::ChildOutput out = cvtest::RunCollectingOutput(std::move(options), std::chrono::seconds(60));
    return NodeRun{out.started && out.exitCode == 0, out.exitCode, out.stdoutText, out.stderrText};
}

class ResponsesOpenAiClientTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ResponsesOpenAiClientTest, AssemblesTheSameReply) {
    const std::string node = platform::FindProgram("node", {});
    ASSERT_FALSE(node.empty())
        << "Node.js (node) is needed for this test; install the Debian package nodejs.";

    const std::vector<std::string> events = responses_test::ReadEventLines(GetParam());
    ResponsesStreamState state;
    const responses_test::Replay ours = responses_test::ReplayEvents(events, state);
    ASSERT_TRUE(ours.m_done) << ours.m_failure;
    ASSERT_EQ(ours.m_failure, "");

    SseStreamServer server(events);
    const NodeRun run = RunNodeClient(node, server.BaseUrl());
    ASSERT_NE(run.exitCode, 3) << run.stderrText;
    ASSERT_TRUE(run.m_ok) << "exit " << run.exitCode << ": " << run.stderrText;
    EXPECT_TRUE(IsResponsesPath(server.Path())) << server.Path();
    EXPECT_NE(server.Body().find("\"stream\":true"), std::string::npos) << server.Body();

    Poco::JSON::Parser parser;
    const Object::Ptr theirs = parser.parse(run.stdoutText).extract<Object::Ptr>();
    EXPECT_EQ(theirs->getValue<std::string>("text"), ours.text);
    EXPECT_EQ(theirs->getValue<std::string>("reasoning"), ours.reasoning);
    if (std::string(GetParam()) != "refusal") {
        // the client's own convenience text leaves refusals out
        EXPECT_EQ(theirs->getValue<std::string>("output_text"), ours.text);
    }

    // Function calls, in order, with the same id, name and argument text.
    const Array::Ptr theirCalls = theirs->getArray("calls");
    Array::Ptr ourCalls = new Array;
    if (!ours.finalResult.m_toolCallsJson.empty()) {
        Poco::JSON::Parser callParser;
        ourCalls = callParser.parse(ours.finalResult.m_toolCallsJson).extract<Array::Ptr>();
    }
    ASSERT_EQ(theirCalls->size(), ourCalls->size());
    for (unsigned i = 0; i < ourCalls->size(); ++i) {
        const Object::Ptr their = theirCalls->getObject(i);
        const Object::Ptr our = ourCalls->getObject(i);
        EXPECT_EQ(their->getValue<std::string>("id"), our->getValue<std::string>("id"));
        EXPECT_EQ(their->getValue<std::string>("name"),
                  our->getObject("function")->getValue<std::string>("name"));
        EXPECT_EQ(their->getValue<std::string>("arguments"),
                  our->getObject("function")->getValue<std::string>("arguments"));
    }

    // What the client assembled from the deltas alone agrees with the parts
    // and calls the event machine tracked.
    const Object::Ptr streamedText = theirs->getObject("streamed_text");
    for (const auto& [key, value] : *streamedText) {
        const size_t colon = key.find(':');
        const ResponsesPartKey part{std::stoi(key.substr(0, colon)), false, std::stoi(key.substr(colon + 1))};
        ASSERT_TRUE(state.parts.count(part)) << key;
        EXPECT_EQ(state.parts[part].text.rfind(value.toString(), 0), 0u) << key;
    }
    const Object::Ptr streamedArguments = theirs->getObject("streamed_arguments");
    for (const auto& [key, value] : *streamedArguments) {
        const int32_t output = std::stoi(key);
        ASSERT_TRUE(state.m_calls.count(output)) << key;
        EXPECT_EQ(state.m_calls[output].arguments, value.toString()) << key;
    }
}

INSTANTIATE_TEST_SUITE_P(RecordedStreams, ResponsesOpenAiClientTest,
                         ::testing::Values("text_reply", "reasoning_then_text", "function_calls", "refusal",
                                           "text_and_call", "completion_extends_text", "added_arguments",
                                           "multi_part", "unknown_events_ignored",
                                           "completion_reasoning_without_summary"));

}  // namespace
