// The header scan: its rules on files the conversation writer made, its
// cache, and a large folder held against Python's json reading each file
// whole.

#include "library/conversation_scan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <sstream>

#include "app/path_helpers.h"
#include "conversation/conversation_file.h"
#include "conversation/conversation_snapshot.h"
#include "tests/conversation/python_json.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace {

// The third argument is raw JSON text stored beside the message, which lets a test hide a nested
// user message inside an assistant's.
struct Message {
    Message(std::string r, std::string c, std::string responses = "")
        : role(std::move(r)), content(std::move(c)), responsesOutputJson(std::move(responses)) {}
    std::string role;
    std::string content;
    std::string responsesOutputJson;
};

// The constructor covers what most cases vary; archived and the project fields have to be assigned
// afterwards.
struct Fixture {
    Fixture() = default;
    Fixture(std::string t, std::string updated, std::vector<Message> m = {}, bool pin = false)
        : title(std::move(t)), updatedAt(std::move(updated)), messages(std::move(m)), pinned(pin) {}
    std::string title;
    std::string updatedAt;
    std::vector<Message> messages;
    bool pinned = false;
    bool archived = false;
    std::string projectId;
    std::string projectName;
};

ConversationSnapshot MakeSnapshot(const std::string& path, const Fixture& f) {
    ConversationSnapshot s;
    s.path = path;
    s.title = f.title;
    s.createdAt = "2024-01-01T00:00:00Z";
    s.updatedAt = f.updatedAt;
    s.pinned = f.pinned;
    s.archived = f.archived;
    // Without a project id the project name is dropped too, and the snapshot keeps its own
    // defaults.
    if (!f.projectId.empty()) {
        s.projectId = f.projectId;
        s.projectName = f.projectName;
        s.projectRoot = "/projects/" + f.projectId;
    }
    s.models = {"test-model"};
    for (const Message& m : f.messages) {
        SnapshotMessage flat;
        flat.role = m.role;
        flat.content = m.content;
        flat.responsesOutputJson = m.responsesOutputJson;
        s.messagesFlat.push_back(flat);
    }
    return s;
}

// Gives the writer's text without writing a file, so a case can alter single lines before the text
// goes to disk.
std::string FileText(const Fixture& f) {
    return BuildConversationFileText(MakeSnapshot("/unused.json", f));
}

// Writes through the conversation writer itself.
std::string WriteFixture(const std::string& folder, const std::string& name, const Fixture& f) {
    const std::string path = JoinPath(folder, name);
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return nothing.
    EXPECT_TRUE(WriteConversationFile(MakeSnapshot(path, f), false)) << path;
    return path;
}

// Every line's leading spaces become tabs (still JSON).
std::string TabIndented(const std::string& text) {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        // Each leading space becomes one tab, so a key indented by two spaces gets two tabs. A
        // line that is empty or all spaces has no first character to find and is kept as it is.
        const size_t first = line.find_first_not_of(' ');
        out += std::string(first == std::string::npos ? 0 : first, '\t') +
               (first == std::string::npos ? line : line.substr(first)) + "\n";
    }
    return out;
}

// Sets access and modification time alike: 1700000000123 becomes 1700000000 seconds and 123000000
// nanoseconds. The time must not be negative, since its remainder would give a nanosecond count
// the system call refuses. A failed ASSERT leaves only this helper, not the calling test.
void SetFileTimeMs(const std::string& path, int64_t ms) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The inner GetValue gives wxWidgets' own long long class, the outer one the plain 64-bit count of
// milliseconds since 1970.
int64_t Ms(const wxDateTime& time) {
    return time.GetValue().GetValue();
}

// timegm reads the fields as UTC whatever TZ says, which matters because HeaderRules switches the
// time zone. Years count from 1900 and months from 0, so March 2025 is stored as 125 and 2.
int64_t UtcMs(int y, int mo, int d, int h, int mi, int s, int ms) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<int64_t>(::timegm(&tm)) * 1000 + ms;
}

// The pointer leads into the vector and holds only until that vector changes; a path not listed
// gives null.
const ConversationEntry* Find(const std::vector<ConversationEntry>& entries, const std::string& path) {
    for (const ConversationEntry& e : entries)
        if (e.path == path) return &e;
    return nullptr;
}

// The odd 123 milliseconds would show a file time that was cut to whole seconds.
constexpr int64_t kFileTimeMs = 1700000000123;
// A marker and not a time. It cannot be 0, because the epoch case expects 0 as a real date.
constexpr int64_t kFromFileTime = -1;

TEST(ConversationScan, HeaderRules) {
    // The rule is spelled out, so no time zone database is needed. Daylight time starts on the
    // second Sunday of March, so 1 March still has standard time and 10:20:30 local is 15:20:30
    // UTC.
    cvtest::ScopedTz tz("EST5EDT,M3.2.0,M11.1.0");
    const std::string context = "[Session context: project Alpha, folder /w]";
    // The nested user entry lies inside the assistant's stored output. A scan that took it for a
    // message would give "nested decoy" as the title.
    const Message assistantDecoy{"assistant", "not this",
                                 R"([{"type":"message","role":"user","content":"nested decoy"}])"};
    struct Case {
        const char* name;
        std::string text;
        std::string title;
        bool pinned;
        int64_t updatedMs;  // kFromFileTime: the file's time, no "updated_at"
    };
    const std::string stamp = "2025-01-02T03:04:05Z";
    const int64_t stampMs = UtcMs(2025, 1, 2, 3, 4, 5, 0);
    std::string keyAfterText = FileText({"Shown", stamp, {}, false});
    // The two spaces before the key become "x,", so the key no longer comes first on its line and
    // the file name is expected as title.
    keyAfterText.replace(keyAfterText.find("  \"title\""), 2, "x,");
    std::string pinnedAsString = FileText({"Pin text", stamp, {}, false});
    // The quoted "true" is a string and not a boolean, so the entry must stay unpinned.
    pinnedAsString.insert(pinnedAsString.find("  \"messages\""), "  \"pinned\": \"true\",\n");
    std::string noUpdatedLine = FileText({"No stamp", "", {}, false});
    // Takes out the whole line with its comma and line feed. The length fits because the fixture's
    // stamp is empty.
    noUpdatedLine.erase(noUpdatedLine.find("  \"updated_at\""),
                        std::string("  \"updated_at\": \"\",\n").size());

    // A title that starts with the context block is replaced by the first user message, without
    // its block and with runs of whitespace made one space. If the block is never closed or
    // nothing follows it, the stored title stays. An empty title gives the file name, and month 13
    // gives the file's time.
    const std::vector<Case> cases = {
        {"context.json",
         FileText({context + " old", stamp, {assistantDecoy, {"user", context + "  What is\n the\tplan? "}}}),
         "What is the plan?", false, stampMs},
        {"context_only_block.json", FileText({context, stamp, {{"user", context}}}), context, false, stampMs},
        {"context_no_bracket.json", FileText({context, stamp, {{"user", "[Session context: never closed"}}}),
         context, false, stampMs},
        {"context_plain_user.json", FileText({context, stamp, {{"user", " plain   question "}}}),
         "plain question", false, stampMs},
        {"empty_title.json", FileText({"", stamp, {}}), "empty_title.json", false, stampMs},
        {"escaped.json", FileText({"Say \"hi\" \\ there", stamp, {}}), "Say \"hi\" \\ there", false, stampMs},
        {"tabs.json", TabIndented(FileText({"Tabbed", stamp, {}, true})), "Tabbed", true, stampMs},
        {"after_text.json", keyAfterText, "after_text.json", false, stampMs},
        {"pinned_string.json", pinnedAsString, "Pin text", false, stampMs},
        {"pinned.json", FileText({"Pinned", stamp, {}, true}), "Pinned", true, stampMs},
        {"offset.json", FileText({"Offset", "2025-03-01T10:20:30.5+02:00", {}}), "Offset", false,
         UtcMs(2025, 3, 1, 8, 20, 30, 500)},
        // Eastern standard time on that day: five hours behind UTC.
        {"local.json", FileText({"Local", "2025-03-01 10:20:30", {}}), "Local", false,
         UtcMs(2025, 3, 1, 15, 20, 30, 0)},
        {"bad_month.json", FileText({"Bad month", "2025-13-01T00:00:00", {}}), "Bad month", false,
         kFromFileTime},
        {"no_updated.json", noUpdatedLine, "No stamp", false, kFromFileTime},
        // Dates at and before the epoch are dates like any other.
        {"old.json", FileText({"Old", "1012-03-01T09:31:00Z", {}}), "Old", false,
         UtcMs(1012, 3, 1, 9, 31, 0, 0)},
        {"epoch.json", FileText({"Epoch", "1970-01-01T00:00:00Z", {}}), "Epoch", false, 0},
    };

    cvtest::TempDir dir;
    for (const Case& c : cases) {
        cvtest::WriteFile(dir.Sub(c.name), c.text);
        // Every file gets the same known time, so a case that falls back to it has one expected
        // value.
        SetFileTimeMs(dir.Sub(c.name), kFileTimeMs);
    }
    // Five names the listing must leave out: the FIFO, the link and the folder end in .json and
    // differ only in file type, the hidden file has a leading dot and notes.txt another ending.
    ASSERT_EQ(::mkfifo(dir.Sub("x.json").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(dir.Sub("pinned.json").c_str(), dir.Sub("link.json").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.Sub("folder.json").c_str(), 0700), 0);
    cvtest::WriteFile(dir.Sub(".hidden.json"), FileText({"Hidden", stamp, {}}));
    cvtest::WriteFile(dir.Sub("notes.txt"), "not a conversation");

    std::vector<std::string> opened;
    SetConversationScanOpenHook([&](const std::string& path) { opened.push_back(path); });
    ConversationHeaderCache cache;
    std::vector<ConversationEntry> entries;
    ScanConversations(dir.Path(), cache, entries);
    // The hook refers to the local list, so it is removed before that list goes out of scope.
    SetConversationScanOpenHook({});

    // Nothing but the regular files was opened, so the FIFO cannot block.
    EXPECT_EQ(opened.size(), cases.size());
    ASSERT_EQ(entries.size(), cases.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConversationEntry* e = Find(entries, dir.Sub(c.name));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->title, c.title);
        EXPECT_EQ(e->pinned, c.pinned);
        EXPECT_EQ(e->hasUpdatedAt, c.updatedMs != kFromFileTime);
        EXPECT_EQ(Ms(e->updated), c.updatedMs == kFromFileTime ? kFileTimeMs : c.updatedMs);
    }
    // Many cases share one stamp, so neighbours may be equal; only a newer entry after an older
    // one is wrong.
    for (size_t i = 1; i < entries.size(); ++i) EXPECT_GE(entries[i - 1].updated, entries[i].updated);

    // The same folder again with the cache: nothing opened, the same list.
    std::vector<ConversationEntry> cached;
    ConversationScanStats stats;
    // Runs with the cache the first scan filled. Comparing by index also proves that entries with
    // equal times come back in the same order.
    ScanConversations(dir.Path(), cache, cached, &stats);
    EXPECT_EQ(stats.filesOpened, 0u);
    ASSERT_EQ(cached.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].path);
        EXPECT_EQ(cached[i].path, entries[i].path);
        EXPECT_EQ(cached[i].title, entries[i].title);
        EXPECT_EQ(cached[i].hasUpdatedAt, entries[i].hasUpdatedAt);
        EXPECT_EQ(Ms(cached[i].updated), Ms(entries[i].updated));
    }
}

TEST(ConversationScan, FieldHelpers) {
    std::string text;
    bool flag = false;
    // Tabs before the key and spaces around the colon are allowed. The value ends at the quote
    // after the two backslashes, and the rest of the line is ignored.
    EXPECT_TRUE(FindJsonStringField("\t\t\"title\" :  \"a\\\\\" x\"", "title", text));
    EXPECT_EQ(text, "a\\");  // an even run of backslashes leaves the quote closing
    EXPECT_FALSE(FindJsonStringField("  \"title\": 12,", "title", text));
    // A string that does not close on its line is refused, not returned in part.
    EXPECT_FALSE(FindJsonStringField("  \"title\": \"open", "title", text));
    // The assignment yields the variable itself, so the helper gets it already set to true and a
    // false afterwards must have been written by the helper.
    EXPECT_TRUE(FindJsonBoolField("  \"archived\": false,", "archived", flag = true));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(FindJsonBoolField("  \"archived\": null,", "archived", flag = true));
    // A refused value leaves the caller's flag as it was.
    EXPECT_TRUE(flag);
    EXPECT_EQ(UnescapeJsonString("a\\nb\\tc\\/d\\u00e9\\"), "a b c/du00e9\\");
    EXPECT_EQ(CollapsePreviewWhitespace(" \t a \n\n b  "), "a b");
    EXPECT_EQ(WxToUtf8ForSidebar(wxString::FromUTF8("caf\xc3\xa9")), "caf\xc3\xa9");

    wxDateTime t;
    // Small t and z are accepted, and .1234 is cut to 123 milliseconds. In the third row second 60
    // counts as 59 and the offset of minus 1:30 is added, so 10:20:60 becomes 11:50:59 UTC. Hour
    // 24, missing seconds and slashes are refused.
    const struct {
        const char* text;
        bool ok;
        int64_t ms;
    } dates[] = {
        {"2025-03-01T10:20:30Z", true, UtcMs(2025, 3, 1, 10, 20, 30, 0)},
        {"2025-03-01t10:20:30.1234z", true, UtcMs(2025, 3, 1, 10, 20, 30, 123)},
        {"2025-03-01T10:20:60-0130", true, UtcMs(2025, 3, 1, 11, 50, 59, 0)},
        {"2025-03-01T24:00:00Z", false, 0},
        {"2025-03-01T10:20", false, 0},
        {"2025/03/01T10:20:30Z", false, 0},
    };
    for (const auto& d : dates) {
        SCOPED_TRACE(d.text);
        EXPECT_EQ(ParseIsoDateTime(d.text, t), d.ok);
        // After a refusal the time is not looked at, as it may still hold the row before.
        if (d.ok) {
            EXPECT_EQ(Ms(t), d.ms);
        }
    }
}

TEST(ConversationScan, TheCacheOpensOnlyWhatChanged) {
    cvtest::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        // The empty stamp makes the file's time decide the order, so the test can steer it through
        // SetFileTimeMs alone.
        paths.push_back(WriteFixture(dir.Path(), "chat_" + std::to_string(i) + ".json",
                                     {"Chat " + std::to_string(i), "", {{"user", "q"}}}));
        // The times are one second apart, which makes the last file written the newest.
        SetFileTimeMs(paths.back(), kFileTimeMs + i * 1000);
    }
    std::vector<std::string> opened;
    SetConversationScanOpenHook([&](const std::string& path) { opened.push_back(path); });
    ConversationHeaderCache cache;
    std::vector<ConversationEntry> entries;
    ScanConversations(dir.Path(), cache, entries);
    EXPECT_EQ(opened.size(), 5u);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries.front().path, paths[4]);  // newest first

    opened.clear();
    ScanConversations(dir.Path(), cache, entries);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(entries.size(), 5u);

    // A new time, even of one millisecond, is a new file.
    SetFileTimeMs(paths[2], kFileTimeMs + 2000 + 1);
    // The file's content and size are as before, so the time alone has to cause this read.
    ScanConversations(dir.Path(), cache, entries);
    EXPECT_EQ(opened, std::vector<std::string>{paths[2]});

    opened.clear();
    // The file itself is unchanged; only its missing record makes the scan open it again. The
    // empty path in the list matches nothing and disturbs no other record.
    ForgetCachedEntries(cache, {paths[3], ""});
    ScanConversations(dir.Path(), cache, entries);
    EXPECT_EQ(opened, std::vector<std::string>{paths[3]});

    ASSERT_EQ(::unlink(paths[0].c_str()), 0);
    opened.clear();
    ScanConversations(dir.Path(), cache, entries);
    SetConversationScanOpenHook({});
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(entries.size(), 4u);
    // The scan also drops the record of a deleted file, so the cache does not keep paths that are
    // gone.
    EXPECT_EQ(cache.count(paths[0]), 0u);
    EXPECT_EQ(cache.size(), 4u);
}

TEST(ConversationScan, AFileWithoutLineFeedsIsReadOnlyToTheBound) {
    cvtest::TempDir dir;
    const std::string path = dir.Sub("flat.json");
    // The title stands before a string that never closes, so it has to be found although the rest
    // of the file is one endless line.
    cvtest::WriteFile(path, "{\n  \"title\": \"Flat\",\n  \"notes\": \"");
    // 64 MiB with no line feed (a hole reads as zero bytes).
    ASSERT_EQ(::truncate(path.c_str(), int64_t(64) << 20), 0);
    // Three MiB with neither a line feed nor a title, so the entry falls back to the file name.
    cvtest::WriteFile(dir.Sub("nothing.json"), std::string(3 << 20, 'x'));
    ConversationHeaderCache cache;
    std::vector<ConversationEntry> entries;
    ConversationScanStats stats;
    ScanConversations(dir.Path(), cache, entries, &stats);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(Find(entries, path)->title, "Flat");
    EXPECT_EQ(Find(entries, dir.Sub("nothing.json"))->title, "nothing.json");
    // The two files hold 67 MiB together, and the sum read stays below the size of the smaller
    // one, so neither was read to its end.
    EXPECT_LT(stats.bytesRead, uint64_t(3) << 20);
}

// Python reads every file whole with json and applies the title rules.
constexpr const char* kReference = R"PY(
import json, os, re, sys
from datetime import datetime
folder = sys.argv[1]
out = []
for name in os.listdir(folder):
    path = os.path.join(folder, name)
    if name.startswith('.') or not name.endswith('.json') or os.path.islink(path) or not os.path.isfile(path):
        continue
    with open(path, encoding='utf-8') as f:
        d = json.load(f)
    title = d.get('title', '')
    if title.startswith('[Session context:'):
        for m in d.get('messages', []):
            if m.get('role') != 'user':
                continue
            c = m.get('content', '')
            if c.startswith('[Session context:'):
                c = c[c.index(']') + 1:] if ']' in c else None
            if c is not None:
                c = re.sub('[ \t\n\v\f\r]+', ' ', c).strip(' ')
                if c:
                    title = c
            break
    if not title:
        title = name
    ms = None
    try:
        ms = round(datetime.fromisoformat(d.get('updated_at', '')).timestamp() * 1000)
    except ValueError:
        ms = os.stat(path).st_mtime_ns // 1000000
    out.append((ms, path, title, d.get('pinned') is True, d.get('archived') is True,
                d.get('project_id', ''), d.get('project_name', '')))
out.sort(key=lambda r: -r[0])
for r in out:
    print(json.dumps(r, ensure_ascii=False))
)PY";

// Field order, the space after each comma and the lower-case booleans follow Python's json.dumps,
// because the rows are compared as text.
std::string EntryLine(const ConversationEntry& e) {
    // The same JSON text Python prints for its row.
    auto quote = [](const std::string& s) {
        std::string out = "\"";
        for (unsigned char c : s) {
            // Only quotes and backslashes are escaped. That is enough because these titles, paths
            // and project names have no control characters, and Python is told to leave other
            // characters unescaped.
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    };
    return "[" + std::to_string(Ms(e.updated)) + ", " + quote(e.path) + ", " + quote(e.title) + ", " +
           (e.pinned ? "true" : "false") + ", " + (e.archived ? "true" : "false") + ", " +
           quote(e.projectId) + ", " + quote(e.projectName) + "]";
}

TEST(ConversationScan, TwoThousandFilesMatchWholeFileParsing) {
    cvtest::TempDir dir;
    // A fixed seed gives the same files on each run of one build, so a failure can be repeated.
    std::mt19937 random(49);
    const std::string context = "[Session context: folder /w]";
    // Distinct times, shuffled, so the order has one answer.
    std::vector<int> slots(2000);
    for (int i = 0; i < 2000; ++i) slots[i] = i;
    std::shuffle(slots.begin(), slots.end(), random);
    for (int i = 0; i < 2000; ++i) {
        // Steps of 61.001 seconds make the milliseconds differ as well: slot 5 lies 305.005
        // seconds after the start. Cutting a stamp to whole seconds moves it by less than one
        // second, so the order stays the same.
        const int64_t ms = UtcMs(2024, 6, 1, 0, 0, 0, 0) + int64_t(slots[i]) * 61001;
        Fixture f;
        // Each kind gets 200 files: 0 has no title, 1 has quotes, a backslash and an accent, 2 and
        // 3 a context title, 4 a local stamp, 5 no stamp, 6 tab indentation, and 7 to 9 are plain.
        const int kind = i % 10;
        f.title =
            kind == 0 ? "" : "Chat " + std::to_string(i) + (kind == 1 ? " \"quoted\" \\ caf\xc3\xa9" : "");
        if (kind == 2 || kind == 3) f.title = context + " " + std::to_string(i);
        f.pinned = random() % 7 == 0;
        f.archived = random() % 9 == 0;
        if (random() % 3 == 0) {
            f.projectId = "p" + std::to_string(random() % 5);
            // The quotes in the name have to survive escaping in the file and again in the
            // compared row.
            f.projectName = "Project \"" + f.projectId + "\"";
        }
        const time_t seconds = static_cast<time_t>(ms / 1000);
        char text[64];
        std::tm tm{};
        if (kind == 4) {
            // The text carries no zone, so both the scan and Python have to read it as local time.
            localtime_r(&seconds, &tm);
            std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
        } else {
            gmtime_r(&seconds, &tm);
            std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
            // Date and time take exactly 19 characters, so this puts the milliseconds and the Z
            // over the terminating zero.
            std::snprintf(text + 19, sizeof text - 19, ".%03dZ", int(ms % 1000));
        }
        if (kind == 4) f.updatedAt = text;
        // Kind 5 keeps its empty stamp, which makes both readers fall back to the file's time.
        if (kind != 5) f.updatedAt = text;
        // The user entry inside the assistant's output stands before the real question, so picking
        // it by mistake would change the titles of kinds 2 and 3.
        f.messages.push_back({"assistant", "hello", R"([{"role":"user","content":"decoy"}])"});
        // Kind 3 repeats the context block before the question and kind 2 does not, so the title
        // is taken once with a block to strip and once without.
        f.messages.push_back({"user", kind == 3 ? context + "\n  real\tquestion " + std::to_string(i)
                                                : "question " + std::to_string(i)});
        f.messages.push_back({"assistant", std::string(2000, 'a')});
        const std::string path = WriteFixture(dir.Path(), "chat_" + std::to_string(i) + ".json", f);
        // Has to come before the file time is set, because rewriting the file changes that time.
        if (kind == 6) cvtest::WriteFile(path, TabIndented(cvtest::ReadFile(path)));
        if (kind == 4) {
            // Local stamps have whole seconds; the file time is not read.
            SetFileTimeMs(path, 1000);
        } else {
            // The same moment as the stamp, so kind 5 keeps its place in the order with its
            // milliseconds intact.
            SetFileTimeMs(path, ms);
        }
    }

    const cvtest::PythonRun run = cvtest::RunPython(kReference, {dir.Path()});
    // If Python failed there is nothing to compare with, so the test stops here.
    ASSERT_EQ(run.status, 0);
    const std::string& reference = run.output;
    ConversationHeaderCache cache;
    std::vector<ConversationEntry> entries;
    ScanConversations(dir.Path(), cache, entries);
    std::string ours;
    // One string for the whole list checks the number of entries, their order and every field in a
    // single comparison.
    for (const ConversationEntry& e : entries) ours += EntryLine(e) + "\n";
    EXPECT_EQ(ours, reference);
}

}  // namespace
