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
// Process options: --record-dir DIR (body_<n>.json per request, and
//   clients_gone.txt holding how many clients left before their reply was
//   done), --lifetime-ms N (default 120000).

#include <sys/prctl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/openai_standin.h"

namespace {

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
    std::vector<std::pair<std::string, std::string>> toolCalls;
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
        const std::string call =
            "{\"tool_calls\":[{\"index\":" + std::to_string(i) + ",\"id\":\"call_" + std::to_string(i + 1) +
            "\",\"type\":\"function\",\"function\":{\"name\":" + cvtest::JsonQuote(plan.toolCalls[i].first) +
            ",\"arguments\":" + cvtest::JsonQuote(plan.toolCalls[i].second) + "}}]}";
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
            const std::string name = value();
            plan.toolCalls.emplace_back(name, value());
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
