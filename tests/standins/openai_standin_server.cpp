// A stand-in OpenAI-compatible chat server as its own process, for window
// tests that drive the real application. It binds a free loopback port,
// prints "PORT <n>" on stdout once it listens, streams scripted replies in
// the chat-completions format, writes every request body to a file, and
// exits by itself after its lifetime (or when its parent dies).
//
// Replies are given on the command line, separated by "--then"; requests
// take them in order and the last one repeats:
//   --text T            reply content (default "Hello from the stand-in.")
//   --pieces N          split the content into N deltas (default 1)
//   --piece-bytes B     or: deltas of B bytes each
//   --delay-ms D        pause before each delta
//   --spread-ms T       or: spread the deltas evenly over T milliseconds
//   --stall-after N     after N deltas, send nothing more until the client goes
//   --head-delay-ms D   pause before the response head (-1: stall for good)
//   --hold-ms D         keep the connection open after the last delta (-1: for good)
//   --status C          answer with this HTTP status and --error-body instead
//   --error-body T      body of a failed status
//   --usage P,C         send a usage chunk with prompt and completion tokens
//   --timings           send llama-server timings with the usage chunk
//   --tool-call N A     after the content, a native call of tool N with the
//                       argument JSON text A (repeatable; ids call_1, call_2...)
//   --scenario FILE     replies from a scenario file instead, played turn by
//                       turn (the last one repeats): a JSON object
//                       {"turns":[...]} whose turns are objects with
//                       "text" (content; in-text tool-call blocks go here),
//                       "pieces" (deltas), "status" and "error_body", and
//                       "tool_calls": [{"name":N,"arguments":A,"id":I}],
//                       where an "id" of "" or none streams the call without
//                       one; a turn without text and calls is an empty
//                       reply. A malformed file is refused with its reason.
// Every chat request whose assistant "tool_calls" hold an id that no later
// "tool" message answers (or whose tool message answers an unknown id) gets
// a 400 naming the id, as a strict provider answers.
// Process options: --record-dir DIR (body_<n>.json per request, and
//   clients_gone.txt holding how many clients left before their reply was
//   done), --lifetime-ms N (default 120000).

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/JSON/Parser.h>

#include "tests/support/openai_standin.h"

namespace {

struct ToolCallPlan {
    std::string name;
    std::string arguments;
    std::string id;  // empty: streamed without one
};

struct ReplyPlan {
    std::string text = "Hello from the stand-in.";
    int pieces = 1;
    int pieceBytes = 0;
    int delayMs = 0;
    int spreadMs = 0;
    int stallAfter = -1;
    int headDelayMs = 0;
    int holdMs = 0;
    int status = 200;
    std::string errorBody = "{\"error\":{\"message\":\"failed\"}}";
    int promptTokens = -1;
    int completionTokens = -1;
    bool timings = false;
    std::vector<ToolCallPlan> toolCalls;
};

cvtest::StandinReply BuildReply(const ReplyPlan& plan) {
    cvtest::StandinReply reply;
    reply.headDelayMs = plan.headDelayMs;
    if (plan.status != 200) {
        reply.status = plan.status;
        reply.reason = plan.status == 404 ? "Not Found" : plan.status == 400 ? "Bad Request" : "Error";
        reply.contentType = "application/json";
        reply.framing = cvtest::StandinReply::Framing::kContentLength;
        reply.steps.push_back({plan.errorBody, 0, 1});
        return reply;
    }
    // Pieces end on character boundaries, as a real server's deltas do.
    std::vector<std::string> pieces;
    const std::string& text = plan.text;
    const size_t count = static_cast<size_t>(std::max(1, plan.pieces));
    const size_t size =
        plan.pieceBytes > 0 ? static_cast<size_t>(plan.pieceBytes) : (text.size() + count - 1) / count;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.size(), at + std::max<size_t>(size, 1));
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        pieces.push_back(text.substr(at, end - at));
        at = end;
    }
    reply.steps.push_back(
        {cvtest::SseEvent(cvtest::ChatChunk("{\"role\":\"assistant\",\"content\":\"\"}")), 0, 1});
    for (size_t i = 0; i < pieces.size(); ++i) {
        int delay = plan.delayMs;
        if (plan.spreadMs > 0) {
            const size_t n = pieces.size();
            delay = static_cast<int>((i + 1) * static_cast<size_t>(plan.spreadMs) / n -
                                     i * static_cast<size_t>(plan.spreadMs) / n);
        }
        if (plan.stallAfter >= 0 && i == static_cast<size_t>(plan.stallAfter)) delay = -1;
        reply.steps.push_back(
            {cvtest::SseEvent(cvtest::ChatChunk("{\"content\":" + cvtest::JsonQuote(pieces[i]) + "}")), delay,
             1});
    }
    for (size_t i = 0; i < plan.toolCalls.size(); ++i) {
        const ToolCallPlan& tool = plan.toolCalls[i];
        const std::string id = tool.id.empty() ? std::string() : ",\"id\":" + cvtest::JsonQuote(tool.id);
        const std::string call =
            "{\"tool_calls\":[{\"index\":" + std::to_string(i) + id +
            ",\"type\":\"function\",\"function\":{\"name\":" + cvtest::JsonQuote(tool.name) +
            ",\"arguments\":" + cvtest::JsonQuote(tool.arguments) + "}}]}";
        reply.steps.push_back({cvtest::SseEvent(cvtest::ChatChunk(call)), plan.delayMs, 1});
    }
    std::string last =
        "{\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
        "\"delta\":{},\"finish_reason\":\"" +
        std::string(plan.toolCalls.empty() ? "stop" : "tool_calls") + "\"}]";
    if (plan.promptTokens >= 0)
        last += ",\"usage\":{\"prompt_tokens\":" + std::to_string(plan.promptTokens) +
                ",\"completion_tokens\":" + std::to_string(plan.completionTokens) +
                ",\"total_tokens\":" + std::to_string(plan.promptTokens + plan.completionTokens) + "}";
    if (plan.timings)
        last += ",\"timings\":{\"prompt_n\":" + std::to_string(plan.promptTokens) +
                ",\"cache_n\":3,\"predicted_n\":" + std::to_string(plan.completionTokens) +
                ",\"prompt_ms\":125.5,\"predicted_ms\":480.25,\"prompt_per_second\":812.5,"
                "\"predicted_per_second\":41.75}";
    last += "}";
    reply.steps.push_back({cvtest::SseEvent(last), plan.delayMs, 1});
    reply.steps.push_back({cvtest::SseEvent("[DONE]"), 0, 1});
    reply.holdMs = plan.holdMs;
    return reply;
}

// The scenario file's turns as reply plans; false with the reason.
bool LoadScenario(const std::string& path, std::vector<ReplyPlan>& plans, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "scenario " + path + ": cannot be read";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::string where = "scenario " + path;
    Poco::Dynamic::Var root;
    try {
        root = Poco::JSON::Parser().parse(text.str());
    } catch (const Poco::Exception& e) {
        error = where + ": not JSON (" + e.displayText() + ")";
        return false;
    }
    const Poco::JSON::Object::Ptr top = root.type() == typeid(Poco::JSON::Object::Ptr)
                                            ? root.extract<Poco::JSON::Object::Ptr>()
                                            : Poco::JSON::Object::Ptr();
    if (!top || !top->isArray("turns")) {
        error = where + ": needs an object with a \"turns\" array";
        return false;
    }
    const Poco::JSON::Array::Ptr turns = top->getArray("turns");
    if (turns->size() == 0) {
        error = where + ": \"turns\" is empty";
        return false;
    }
    std::vector<ReplyPlan> loaded;
    for (size_t i = 0; i < turns->size(); ++i) {
        const std::string at = where + ": turn " + std::to_string(i + 1);
        const Poco::JSON::Object::Ptr turn = turns->getObject(static_cast<unsigned>(i));
        if (!turn) {
            error = at + " is not an object";
            return false;
        }
        ReplyPlan plan;
        plan.text.clear();
        for (const auto& [key, value] : *turn) {
            try {
                if (key == "text") {
                    plan.text = value.extract<std::string>();
                } else if (key == "pieces") {
                    plan.pieces = value.convert<int>();
                } else if (key == "status") {
                    plan.status = value.convert<int>();
                } else if (key == "error_body") {
                    plan.errorBody = value.extract<std::string>();
                } else if (key == "tool_calls") {
                    const Poco::JSON::Array::Ptr calls = turn->getArray("tool_calls");
                    if (!calls) {
                        error = at + ": \"tool_calls\" must be an array";
                        return false;
                    }
                    for (size_t c = 0; c < calls->size(); ++c) {
                        const Poco::JSON::Object::Ptr call = calls->getObject(static_cast<unsigned>(c));
                        if (!call || !call->has("name") || !call->has("arguments")) {
                            error = at + ": tool call " + std::to_string(c + 1) +
                                    " needs \"name\" and \"arguments\"";
                            return false;
                        }
                        ToolCallPlan tool;
                        tool.name = call->getValue<std::string>("name");
                        tool.arguments = call->getValue<std::string>("arguments");
                        if (call->has("id")) tool.id = call->getValue<std::string>("id");
                        plan.toolCalls.push_back(tool);
                    }
                } else {
                    error = at + ": unknown key \"" + key + "\"";
                    return false;
                }
            } catch (const Poco::Exception& e) {
                error = at + ": \"" + key + "\" has the wrong type (" + e.displayText() + ")";
                return false;
            }
        }
        loaded.push_back(plan);
    }
    plans = std::move(loaded);
    return true;
}

// Empty when every assistant tool call id is answered by a later tool
// message and every tool message answers a known id; else the reason.
std::string UnansweredToolCall(const std::string& body) {
    Poco::JSON::Object::Ptr request;
    try {
        request = Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception&) {
        return std::string();  // not ours to judge
    }
    const Poco::JSON::Array::Ptr messages = request ? request->getArray("messages") : nullptr;
    if (!messages) return std::string();
    std::vector<std::string> open;
    std::vector<std::string> known;
    for (size_t i = 0; i < messages->size(); ++i) {
        const Poco::JSON::Object::Ptr message = messages->getObject(static_cast<unsigned>(i));
        if (!message) continue;
        const std::string role = message->optValue<std::string>("role", "");
        if (role == "assistant") {
            if (!open.empty()) return "tool call " + open.front() + " has no tool message";
            const Poco::JSON::Array::Ptr calls = message->getArray("tool_calls");
            for (size_t c = 0; calls && c < calls->size(); ++c) {
                const Poco::JSON::Object::Ptr call = calls->getObject(static_cast<unsigned>(c));
                const std::string id = call ? call->optValue<std::string>("id", "") : "";
                open.push_back(id);
                known.push_back(id);
            }
        } else if (role == "tool") {
            const std::string id = message->optValue<std::string>("tool_call_id", "");
            if (std::find(known.begin(), known.end(), id) == known.end())
                return "tool message answers unknown id " + id;
            open.erase(std::remove(open.begin(), open.end(), id), open.end());
        }
    }
    if (!open.empty()) return "tool call " + open.front() + " has no tool message";
    return std::string();
}

int Fail(const std::string& text) {
    std::fprintf(stderr, "openai_standin_server: %s\n", text.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<ReplyPlan> plans(1);
    std::string recordDir;
    int lifetimeMs = 120000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) return std::string();
            return argv[++i];
        };
        ReplyPlan& plan = plans.back();
        if (arg == "--then")
            plans.emplace_back();
        else if (arg == "--text")
            plan.text = value();
        else if (arg == "--pieces")
            plan.pieces = std::atoi(value().c_str());
        else if (arg == "--piece-bytes")
            plan.pieceBytes = std::atoi(value().c_str());
        else if (arg == "--delay-ms")
            plan.delayMs = std::atoi(value().c_str());
        else if (arg == "--spread-ms")
            plan.spreadMs = std::atoi(value().c_str());
        else if (arg == "--stall-after")
            plan.stallAfter = std::atoi(value().c_str());
        else if (arg == "--head-delay-ms")
            plan.headDelayMs = std::atoi(value().c_str());
        else if (arg == "--hold-ms")
            plan.holdMs = std::atoi(value().c_str());
        else if (arg == "--status")
            plan.status = std::atoi(value().c_str());
        else if (arg == "--error-body")
            plan.errorBody = value();
        else if (arg == "--timings")
            plan.timings = true;
        else if (arg == "--tool-call") {
            ToolCallPlan call;
            call.name = value();
            call.arguments = value();
            call.id = "call_" + std::to_string(plan.toolCalls.size() + 1);
            plan.toolCalls.push_back(call);
        } else if (arg == "--scenario") {
            std::string error;
            if (!LoadScenario(value(), plans, error)) return Fail(error);
        } else if (arg == "--usage") {
            const std::string v = value();
            const size_t comma = v.find(',');
            if (comma == std::string::npos) return Fail("--usage needs P,C");
            plan.promptTokens = std::atoi(v.substr(0, comma).c_str());
            plan.completionTokens = std::atoi(v.substr(comma + 1).c_str());
        } else if (arg == "--record-dir")
            recordDir = value();
        else if (arg == "--lifetime-ms")
            lifetimeMs = std::atoi(value().c_str());
        else
            return Fail("unknown option " + arg);
    }

    cvtest::OpenAiStandin::Options options;
    options.lifetimeMs = lifetimeMs;
    cvtest::OpenAiStandin server(options);
    std::vector<cvtest::StandinReply> replies;
    for (const ReplyPlan& plan : plans) replies.push_back(BuildReply(plan));
    auto served = std::make_shared<std::atomic<size_t>>(0);
    server.SetHandler([replies, served, recordDir](const cvtest::StandinRequest& request) {
        const size_t n = served->fetch_add(1);
        if (!recordDir.empty()) {
            std::ofstream out(recordDir + "/body_" + std::to_string(n + 1) + ".json", std::ios::binary);
            out << request.body;
        }
        const std::string unanswered = UnansweredToolCall(request.body);
        if (!unanswered.empty())
            return cvtest::JsonReply("{\"error\":{\"message\":" + cvtest::JsonQuote(unanswered) + "}}", 400,
                                     "Bad Request");
        return replies[std::min(n, replies.size() - 1)];
    });
    std::string error;
    if (!server.Start(&error)) return Fail("could not start: " + error);
    std::printf("PORT %d\n", server.Port());
    std::fflush(stdout);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs);
    int gone = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (!server.WaitForClientsGone(gone + 1, 200)) continue;
        gone = server.ClientsGone();
        if (recordDir.empty()) continue;
        // Replaced whole, so a reader never sees half a number.
        {
            std::ofstream out(recordDir + "/clients_gone.part", std::ios::binary);
            out << gone;
        }
        std::rename((recordDir + "/clients_gone.part").c_str(), (recordDir + "/clients_gone.txt").c_str());
    }
    server.Stop();
    return 0;
}
