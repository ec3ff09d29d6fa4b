#include "models/gguf_metadata.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/process.h"
#include "tests/models/gguf_fixtures.h"
#include "tests/support/temp_home.h"

namespace {

enum class Oracle {
    Node,  // a well-formed file: the npm parser must read it too
    Ours,  // well-formed, but beyond the npm parser's own size caps
    None,  // hostile or broken
};

struct Row {
    const char* name;
    int m_expected;
    Oracle oracle;
};

// Every fixture the writer makes, with what our reader must answer.
const Row kRows[] = {
    {"v3_uint8", 3, Oracle::Node},
    {"v3_int8", 2, Oracle::Node},
    {"v3_uint16", 4, Oracle::Node},
    {"v3_int16", 1, Oracle::Node},
    {"v3_uint32", 1, Oracle::Node},
    {"v3_int32", 5, Oracle::Node},
    {"v3_uint64", 7, Oracle::Node},
    {"v3_int64", 64, Oracle::Node},
    {"v2_uint8", 3, Oracle::Node},
    {"v2_int8", 2, Oracle::Node},
    {"v2_uint16", 4, Oracle::Node},
    {"v2_int16", 1, Oracle::Node},
    {"v2_uint32", 1, Oracle::Node},
    {"v2_int32", 5, Oracle::Node},
    {"v2_uint64", 7, Oracle::Node},
    {"v2_int64", 64, Oracle::Node},
    {"exact_suffix_key", 2, Oracle::Node},
    {"key_without_dot", 0, Oracle::Node},
    {"no_key", 0, Oracle::Node},
    {"first_key_wins", 2, Oracle::Node},
    {"nested_depth3", 1, Oracle::Node},
    {"string_arrays", 4, Oracle::Node},
    {"string_1mb", 1, Oracle::Node},
    {"empty_values", 1, Oracle::Node},
    {"key_at_end_of_file", 3, Oracle::Node},
    {"entries_4096", 5, Oracle::Node},
    {"Mod\xC3\xA8le \xC3\x9Cnique", 2, Oracle::Node},
    {"int32_minus_1", 0, Oracle::Node},
    {"int8_minus_1", 0, Oracle::Node},
    {"int64_minus_1", 0, Oracle::Node},
    {"uint64_65", 0, Oracle::Node},
    {"uint64_high_bit", 0, Oracle::Node},
    {"float32", 0, Oracle::Node},
    {"bool", 0, Oracle::Node},
    {"string_value", 0, Oracle::Node},
    {"skip_ends_at_end_of_file", 0, Oracle::Node},
    {"string_64mib", 3, Oracle::Ours},
    {"uint8_array_64mi", 6, Oracle::Ours},
    {"entries_4097", 0, Oracle::None},
    {"nested_depth4", 0, Oracle::None},
    {"string_over_limit", 0, Oracle::None},
    {"uint8_array_over_limit", 0, Oracle::None},
    {"string_array_over_limit", 0, Oracle::None},
    {"truncated_skipped_value", 0, Oracle::None},
    {"truncated_key_value", 0, Oracle::None},
    {"unknown_type", 0, Oracle::None},
    {"unknown_element_type", 0, Oracle::None},
    {"version_1", 0, Oracle::None},
    {"version_4", 0, Oracle::None},
    {"bad_magic", 0, Oracle::None},
    {"no_entries", 0, Oracle::None},
    {"key_length_0", 0, Oracle::None},
    {"key_length_65536", 0, Oracle::None},
    {"empty_file", 0, Oracle::None},
    {"magic_only", 0, Oracle::None},
};

constexpr uint64_t kBufferBytes = 64 * 1024;

class GgufMetadata : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<cvtest::TempDir>();
        s_fixtures = gguf_test::WriteFixtures(s_dir->Path(), s_writerOutput);
    }
    static void TearDownTestSuite() {
        s_fixtures.clear();
        s_dir.reset();
    }
    void SetUp() override {
        ASSERT_FALSE(s_fixtures.empty()) << "the GGUF writer failed:\n" << s_writerOutput;
    }

    static const gguf_test::Fixture& Get(const std::string& name) {
        static const gguf_test::Fixture kMissing;
        const auto it = s_fixtures.find(name);
        return it == s_fixtures.end() ? kMissing : it->second;
    }

    static std::unique_ptr<cvtest::TempDir> s_dir;
    static std::map<std::string, gguf_test::Fixture> s_fixtures;
    static std::string s_writerOutput;
};

std::unique_ptr<cvtest::TempDir> GgufMetadata::s_dir;
std::map<std::string, gguf_test::Fixture> GgufMetadata::s_fixtures;
std::string GgufMetadata::s_writerOutput;

TEST_F(GgufMetadata, EveryFixtureGivesItsValue) {
    std::set<std::string> covered;
    for (const Row& row : kRows) {
        const gguf_test::Fixture& fixture = Get(row.name);
        ASSERT_FALSE(fixture.m_path.empty()) << "no fixture " << row.name;
        EXPECT_EQ(ReadGgufNextnLayers(fixture.m_path), row.m_expected) << row.name;
        covered.insert(row.name);
    }
    for (const auto& [name, fixture] : s_fixtures) EXPECT_TRUE(covered.count(name)) << "no row for " << name;
}

// The npm parser reads every well-formed fixture, and our answer is its key's
// value whenever that is an integer from 0 to 64.
TEST_F(GgufMetadata, AgreesWithTheNpmParser) {
    const std::string node = platform::FindProgram("node", {});
    if (node.empty()) GTEST_SKIP() << "Node.js (node) is not installed: install the Debian package nodejs.";

    std::vector<std::string> args = {"check"};
    for (const Row& row : kRows)
        if (row.oracle == Oracle::Node) args.push_back(Get(row.name).m_path);
    const gguf_test::NodeRun run = gguf_test::RunNodeHelper(node, args);
    ASSERT_TRUE(run.started) << run.stderrText;
    ASSERT_NE(run.exitCode, gguf_test::kNodePackageMissing) << run.stderrText;
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const Poco::JSON::Object::Ptr results = gguf_test::LastJsonLine(run.stdoutText);
    ASSERT_TRUE(results) << run.stdoutText;

    static const std::set<uint32_t> kIntegerTypes = {kGgufUint8,  kGgufInt8,  kGgufUint16, kGgufInt16,
                                                     kGgufUint32, kGgufInt32, kGgufUint64, kGgufInt64};
    int found = 0;
    for (const Row& row : kRows) {
        if (row.oracle != Oracle::Node) continue;
        const std::string& path = Get(row.name).m_path;
        const Poco::JSON::Object::Ptr theirs = results->getObject(path);
        ASSERT_TRUE(theirs) << row.name;
        ASSERT_FALSE(theirs->has("error")) << row.name << ": " << theirs->getValue<std::string>("error");
        int expected = 0;
        if (theirs->getValue<bool>("found")) {
            ++found;
            const std::string value = theirs->getValue<std::string>("value");
            const bool integer = kIntegerTypes.count(theirs->getValue<uint32_t>("type")) != 0;
            if (integer && value.find_first_not_of("0123456789") == std::string::npos && value.size() <= 2 &&
                std::stoi(value) <= 64)
                expected = std::stoi(value);
        }
        EXPECT_EQ(ReadGgufNextnLayers(path), expected) << row.name;
        EXPECT_EQ(row.m_expected, expected) << row.name << " (the table and the npm parser disagree)";
    }
    EXPECT_GT(found, 20);  // the parser really saw the keys
}

// Holes are payloads the reader must skip by seeking: no read may start
// inside one, and the whole scan stays within a couple of buffers.
TEST_F(GgufMetadata, LargePayloadsAreSkippedNotRead) {
    for (const char* name : {"string_64mib", "uint8_array_64mi", "string_over_limit", "string_1mb"}) {
        const gguf_test::Fixture& fixture = Get(name);
        ASSERT_EQ(fixture.holes.size(), 1u) << name;
        const auto [holeStart, holeEnd] = fixture.holes.front();
        GgufReadStats stats;
        ReadGgufNextnLayers(fixture.m_path, &stats);
        EXPECT_LE(stats.reads.size(), 2u) << name;
        EXPECT_LE(stats.BytesRead(), 2 * kBufferBytes) << name;
        for (const auto& [offset, length] : stats.reads)
            EXPECT_FALSE(offset > holeStart && offset < holeEnd) << name << ": read at " << offset;
    }
    // A string over the limit is refused on its length: nothing past the
    // first buffer is read.
    GgufReadStats stats;
    EXPECT_EQ(ReadGgufNextnLayers(Get("string_over_limit").m_path, &stats), 0);
    EXPECT_EQ(stats.reads.size(), 1u);

    // Many small strings: each byte of the header is fetched once.
    const gguf_test::Fixture& arrays = Get("string_arrays");
    struct stat info {};
    ASSERT_EQ(::stat(arrays.m_path.c_str(), &info), 0);
    ReadGgufNextnLayers(arrays.m_path, &stats);
    EXPECT_LE(stats.reads.size(), static_cast<size_t>(info.st_size) / kBufferBytes + 2);
}

// The end-of-file rule: a skipped value must leave bytes behind it, so a
// file that ends right after one is refused, while the key's own value may
// end the file (key_at_end_of_file reads 3 in the table).
TEST_F(GgufMetadata, SkipThatEndsTheFileFails) {
    const gguf_test::Fixture& ending = Get("skip_ends_at_end_of_file");
    const gguf_test::Fixture& continued = Get("no_key");  // same entries, then a tensor
    ASSERT_FALSE(ending.values.empty());
    ASSERT_EQ(ending.values.size(), continued.values.size());
    const gguf_test::ValueAt last = ending.values.back();
    ASSERT_EQ(last.type, kGgufArray);
    ASSERT_EQ(continued.values.back().offset, last.offset);

    GgufFileStream atEnd = OpenGgufStream(ending.m_path);
    ASSERT_TRUE(atEnd.is_open());
    atEnd.seekg(static_cast<std::streamoff>(last.offset));
    EXPECT_FALSE(SkipGgufValue(atEnd, last.type, 0));

    GgufFileStream before = OpenGgufStream(continued.m_path);
    ASSERT_TRUE(before.is_open());
    before.seekg(static_cast<std::streamoff>(last.offset));
    EXPECT_TRUE(SkipGgufValue(before, last.type, 0));
    struct stat info {};
    ASSERT_EQ(::stat(ending.m_path.c_str(), &info), 0);
    EXPECT_EQ(static_cast<off_t>(before.tellg()), info.st_size);  // right where the tensor begins

    // Depth counts from the caller: the same four-level value is one level
    // too deep once it sits inside an array.
    const gguf_test::Fixture& nested = Get("nested_depth3");
    const gguf_test::ValueAt nestedValue = nested.values[nested.values.size() - 2];
    for (int depth : {0, 1}) {
        GgufFileStream in = OpenGgufStream(nested.m_path);
        in.seekg(static_cast<std::streamoff>(nestedValue.offset));
        EXPECT_EQ(SkipGgufValue(in, kGgufArray, depth), depth == 0) << depth;
    }
    EXPECT_EQ(GgufScalarSize(kGgufBool), 1);
    EXPECT_EQ(GgufScalarSize(kGgufFloat64), 8);
    for (uint32_t type : {uint32_t{kGgufString}, uint32_t{kGgufArray}, 13u, 0xffffffffu})
        EXPECT_EQ(GgufScalarSize(type), 0) << type;
}

// Only regular files are read: a FIFO must not block the caller, and names
// that cannot be files give a closed stream.
TEST_F(GgufMetadata, NonFilesGiveZeroAtOnce) {
    cvtest::TempDir dir;
    const std::string fifo = dir.Sub("pipe.gguf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string nul = std::string("/tmp/x\0y.gguf", 13);
    for (const std::string& path : {fifo, dir.Path(), dir.Sub("missing.gguf"), std::string(), nul}) {
        EXPECT_FALSE(OpenGgufStream(path).is_open()) << path;
        EXPECT_EQ(ReadGgufNextnLayers(path), 0) << path;
    }
}

}  // namespace
