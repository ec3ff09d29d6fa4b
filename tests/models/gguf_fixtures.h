#pragma once

// The GGUF fixtures of the model-file tests and benchmark: written by our own
// writer (gguf_writer.py, Python struct) and read back by an independent
// parser (@huggingface/gguf under Node, fixtures/gguf_node). Header-only so
// the benchmarks can use it too.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "platform/process.h"
#include "tests/support/child_output.h"
#include "tests/support/python_run.h"

namespace gguf_test {

inline std::string ModelsTestDir() {
    const std::string here = __FILE__;
    return here.substr(0, here.rfind('/'));
}

inline std::string NodeHelperDir() {
    return ModelsTestDir() + "/fixtures/gguf_node";
}

struct ValueAt {
    std::string key;
    uint32_t type = 0;
    uint64_t offset = 0;  // where the value starts
};

struct Fixture {
    std::string m_path;
    std::vector<std::pair<uint64_t, uint64_t>> holes;  // [start, end) never written
    std::vector<ValueAt> values;
};

// The last line of `output` as a JSON object; null when it is none.
inline Poco::JSON::Object::Ptr LastJsonLine(const std::string& output) {
    size_t end = output.find_last_not_of("\r\n");
    if (end == std::string::npos) return nullptr;
    const size_t start = output.rfind('\n', end);
    const std::string line = output.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
    try {
        Poco::JSON::Parser parser;
        return parser.parse(line).extract<Poco::JSON::Object::Ptr>();
    } catch (...) {
        return nullptr;
    }
}

// Runs the writer with `args`; the JSON it prints, or null (with what it
// printed in `output`).
inline Poco::JSON::Object::Ptr RunWriter(const std::vector<std::string>& args, std::string& output) {
    std::vector<std::string> all = {ModelsTestDir()};
    all.insert(all.end(), args.begin(), args.end());
    output = cvtest::PythonOutput(
        "import sys\nsys.path.insert(0, sys.argv[1])\nimport gguf_writer\n"
        "sys.exit(gguf_writer.main(sys.argv[2:]))\n",
        all);
    return LastJsonLine(output);
}

// Writes the fixture set into `dir`; empty, with the writer's output in
// `error`, when it failed.
inline std::map<std::string, Fixture> WriteFixtures(const std::string& dir, std::string& error) {
    std::map<std::string, Fixture> fixtures;
    const Poco::JSON::Object::Ptr manifest = RunWriter({"fixtures", dir}, error);
    if (!manifest) return fixtures;
    for (const auto& [name, value] : *manifest) {
        const Poco::JSON::Object::Ptr item = value.extract<Poco::JSON::Object::Ptr>();
        Fixture fixture;
        fixture.m_path = item->getValue<std::string>("path");
        const Poco::JSON::Array::Ptr holes = item->getArray("holes");
        for (unsigned i = 0; holes && i < holes->size(); ++i) {
            const Poco::JSON::Array::Ptr hole = holes->getArray(i);
            fixture.holes.emplace_back(hole->getElement<uint64_t>(0), hole->getElement<uint64_t>(1));
        }
        const Poco::JSON::Array::Ptr values = item->getArray("values");
        for (unsigned i = 0; values && i < values->size(); ++i) {
            const Poco::JSON::Array::Ptr entry = values->getArray(i);
            fixture.values.push_back({entry->getElement<std::string>(0), entry->getElement<uint32_t>(1),
                                      entry->getElement<uint64_t>(2)});
        }
        fixtures[name] = std::move(fixture);
    }
    return fixtures;
}

using NodeRun = cvtest::ChildOutput;

// Runs read_nextn.cjs under `node` with `args`, collecting both outputs.
inline NodeRun RunNodeHelper(const std::string& node, const std::vector<std::string>& args) {
    platform::SpawnOptions options;
    options.argv = {node, NodeHelperDir() + "/read_nextn.cjs"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return cvtest::RunCollectingOutput(std::move(options), std::chrono::seconds(100));
}

// Exit code of the helper when the npm package is not installed.
constexpr int kNodePackageMissing = 3;

}  // namespace gguf_test
