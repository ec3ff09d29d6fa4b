#pragma once

// Replays recorded Responses event streams (one JSON event per line)
// through the event machine, the way the chat worker feeds it.

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include "transport/responses_stream.h"

namespace responses_test {

inline std::string FixtureDir() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/fixtures/responses";
}

inline std::vector<std::string> ReadEventLines(const std::string& name) {
    std::ifstream in(FixtureDir() + "/" + name + ".jsonl", std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

struct Replay {
    std::string text;                 // every m_text in order
    std::string reasoning;            // every m_reasoning in order
    std::vector<std::string> pieces;  // m_text of each handled event
    std::string m_error;              // the last non-empty m_error
    bool m_done = false;
    ResponsesEventResult finalResult;  // the result that set m_done
    std::string m_failure;             // what stopped the replay
    bool repetition = false;           // stopped by the repetition guard
    bool libraryError = false;         // stopped by a JSON library error
    size_t handled = 0;                // events handled without an exception
};

inline Replay ReplayObjects(const std::vector<Poco::JSON::Object::Ptr>& events, ResponsesStreamState& state) {
    Replay replay;
    for (const Poco::JSON::Object::Ptr& event : events) {
        try {
            ResponsesEventResult result = HandleResponsesEvent(state, event);
            ++replay.handled;
            replay.text += result.text;
            replay.reasoning += result.reasoning;
            replay.pieces.push_back(result.text);
            if (!result.m_error.empty()) replay.m_error = result.m_error;
            if (result.m_done) {
                replay.m_done = true;
                replay.finalResult = result;
            }
        } catch (const cv_responses::ToolArgumentRepetition& stop) {
            replay.repetition = true;
            replay.m_failure = stop.what();
            break;
        } catch (const std::runtime_error& error) {
            replay.m_failure = error.what();
            break;
        } catch (const Poco::Exception& error) {
            replay.libraryError = true;
            replay.m_failure = error.displayText();
            break;
        }
    }
    return replay;
}

// Handles each event until one throws. A line that does not parse counts as
// a JSON library error, as it would in the worker.
inline Replay ReplayEvents(const std::vector<std::string>& lines, ResponsesStreamState& state) {
    std::vector<Poco::JSON::Object::Ptr> events;
    Replay replay;
    for (const std::string& line : lines) {
        try {
            Poco::JSON::Parser parser;
            events.push_back(parser.parse(line).extract<Poco::JSON::Object::Ptr>());
        } catch (const Poco::Exception& error) {
            replay.libraryError = true;
            replay.m_failure = error.displayText();
            return replay;
        }
    }
    return ReplayObjects(events, state);
}

inline Replay ReplayEvents(const std::vector<std::string>& lines) {
    ResponsesStreamState state;
    return ReplayEvents(lines, state);
}

inline Replay ReplayFixture(const std::string& name) {
    return ReplayEvents(ReadEventLines(name));
}

}  // namespace responses_test
