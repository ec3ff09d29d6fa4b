/*
 * Drives AppState through load, clamp, save and log cycles against a temporary home folder and
 * checks the values, the stored config and the logged lines. The small helpers open the config
 * anew on each call, so they see and plant what lies in storage, not what an AppState holds in
 * memory. A test that checks persistence therefore writes through one object and reads through a
 * helper or a second AppState. TempHome has to exist before the config is first touched, and
 * CapturedLog before the AppState that logs to it. The last test covers the plain value behaviour
 * of ChatTarget.
 */
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <wx/fileconf.h>

#include "app/app_config.h"
#include "app/chat_target.h"
#include "tests/support/capture_channel.h"
#include "tests/support/temp_home.h"

namespace {

using cvtest::CaptureChannel;

// Routes a named Poco logger into a fresh CaptureChannel. The tests declare it before the AppState
// that uses the logger, so it is destroyed after that object.
struct CapturedLog {
    CapturedLog() : channel(new CaptureChannel) {
        // Poco keeps one logger per name for the whole process, so this is the same object in
        // every test. Setting a new channel is what separates one test's lines from those of the
        // test before.
        logger = &Poco::Logger::get("state-test");
        logger->setChannel(channel);
        // With debug let through, an empty Lines() means that nothing was logged at debug level or
        // above, not just that a filter dropped it.
        logger->setLevel(Poco::Message::PRIO_DEBUG);
    }
    // Compares whole lines, so a longer line that merely contains the text does not count, and a
    // changed word in a message shows up as 0.
    int Count(const std::string& text) {
        int n = 0;
        for (const std::string& line : channel->Lines()) n += line == text ? 1 : 0;
        return n;
    }
    Poco::AutoPtr<CaptureChannel> channel;
    Poco::Logger* logger = nullptr;
};

// Plants a raw value as an earlier run would have left it, without passing through a setter. The
// flush matters because the next reader opens a config object of its own.
void WriteText(const char* key, const std::string& value) {
    auto config = OpenConfig();
    config->Write(key, wxString::FromUTF8(value));
    config->Flush();
}

// Stores the number unclamped, which is how the tests get out-of-range values into the config that
// LoadSettings then has to handle.
void WriteLong(const char* key, long value) {
    auto config = OpenConfig();
    config->Write(key, value);
    config->Flush();
}

// Needed beside ReadText because a key stored with an empty value and a missing key both read as
// an empty string.
bool HasKey(const char* key) {
    return OpenConfig()->HasEntry(key);
}

// A missing key leaves the wxString untouched, so the result is then empty. Conversion is UTF-8
// both here and in WriteText, independent of the locale.
std::string ReadText(const char* key) {
    wxString value;
    OpenConfig()->Read(key, &value);
    return value.ToStdString(wxConvUTF8);
}

}  // namespace

// Neither Initialize() nor LoadSettings() is called, so these values come from construction alone.
// Without a logger in the parts, Logger() stays null.
TEST(AppState, NewStateHasDefaultsAndLocalTarget) {
    cvtest::TempHome home;
    AppState state;
    EXPECT_EQ(state.Settings().apiBaseUrl, "http://127.0.0.1:8384");
    EXPECT_EQ(state.Theme().name, "nord");
    EXPECT_EQ(state.Settings().contextLength, 8192);
    EXPECT_EQ(state.Settings().chatFontSize, 15);
    EXPECT_EQ(state.Settings().agentMaxToolSteps, 40);
    EXPECT_EQ(state.ActiveTarget().baseUrl, "http://127.0.0.1:8384");
    EXPECT_TRUE(state.ActiveTarget().isLocal);
    EXPECT_EQ(state.Logger(), nullptr);
}

// Zero and negative numbers select the default, while other values outside the range go to the
// nearer limit: ContextLength 0 gives 8192, but 1000 gives 4096 and 500000 gives 262144.
// AgentMaxToolSteps has one exception inside its range: a stored 12 loads as the default 40,
// though 13 stays 13.
TEST(AppState, StoredNumbersAreClampedOnLoad) {
    struct Case {
        const char* key;
        long stored;
        int expected;
    };
    const Case cases[] = {
        {"ContextLength", 1000, 4096}, {"ContextLength", 500000, 262144}, {"ContextLength", 0, 8192},
        {"ContextLength", -5, 8192},   {"ContextLength", 32768, 32768},   {"ChatFontSize", 9, 10},
        {"ChatFontSize", 30, 24},      {"ChatFontSize", 0, 15},           {"AgentMaxToolSteps", 12, 40},
        {"AgentMaxToolSteps", 2, 4},   {"AgentMaxToolSteps", 61, 60},     {"AgentMaxToolSteps", 13, 13},
        {"AgentMaxToolSteps", -1, 40},
    };
    for (const Case& c : cases) {
        // A new home for each case keeps the key stored by the previous case out of this one.
        cvtest::TempHome home;
        WriteLong(c.key, c.stored);
        AppState state;
        state.LoadSettings();
        const std::string key = c.key;
        // The last branch takes whatever is not named before it, so a case with a further key
        // needs a branch here or it would be compared with agentMaxToolSteps.
        const int actual = key == "ContextLength"  ? state.Settings().contextLength
                           : key == "ChatFontSize" ? state.Settings().chatFontSize
                                                   : state.Settings().agentMaxToolSteps;
        EXPECT_EQ(actual, c.expected) << c.key << " = " << c.stored;
    }
}

// The writing object is gone before the second one loads, so the values can only have travelled
// through the stored config. The numbers, URL and theme differ from the defaults, which a load
// that did nothing would show.
TEST(AppState, SavedSettingsReadBack) {
    cvtest::TempHome home;
    {
        AppState state;
        state.SetModel("/models/x.gguf");
        state.SetApiBaseUrl("http://127.0.0.1:9000");
        state.SetTheme("dracula");
        state.SetContextLength(16384);
        state.SetChatFontSize(18);
        state.SetAgentDefaultOn(true);
        state.SetContextMeterOn(false);
        state.SetContextHudOpen(true);
        state.SetKvCacheQ8(false);
        state.SetMtpEnabled(false);
        state.SetAgentMaxToolSteps(25);
        state.SaveSettings();
    }
    AppState loaded;
    loaded.LoadSettings();
    EXPECT_EQ(loaded.Settings().model, "/models/x.gguf");
    EXPECT_EQ(loaded.Settings().apiBaseUrl, "http://127.0.0.1:9000");
    EXPECT_EQ(loaded.Theme().name, "dracula");
    // The colour proves that the stored id was resolved to the theme's full data and not just
    // copied into its name.
    EXPECT_EQ(loaded.Theme().background, wxColour(0x28, 0x2A, 0x36));
    EXPECT_EQ(loaded.Settings().contextLength, 16384);
    EXPECT_EQ(loaded.Settings().chatFontSize, 18);
    EXPECT_TRUE(loaded.Settings().agentDefaultOn);
    EXPECT_FALSE(loaded.Settings().contextMeterOn);
    EXPECT_TRUE(loaded.Settings().contextHudOpen);
    EXPECT_FALSE(loaded.Settings().kvCacheQ8);
    EXPECT_FALSE(loaded.Settings().mtpEnabled);
    EXPECT_EQ(loaded.Settings().agentMaxToolSteps, 25);
    // The rebuilt target follows the loaded values and is always local.
    EXPECT_EQ(loaded.ActiveTarget().baseUrl, "http://127.0.0.1:9000");
    EXPECT_EQ(loaded.ActiveTarget().modelId, "/models/x.gguf");
    EXPECT_TRUE(loaded.ActiveTarget().isLocal);
}

TEST(AppState, SaveLogsTheSettingsLine) {
    cvtest::TempHome home;
    CapturedLog log;
    AppState state({.logger = log.logger});
    // This setter logs a line of its own. Count() matches the whole settings line, so the extra
    // line does not disturb the expected 1.
    state.SetModel("m");
    state.SaveSettings();
    EXPECT_EQ(log.Count("Settings saved - Model: m, API: http://127.0.0.1:8384, Theme: nord, CtxSize: 8192, "
                        "FontSize: 15"),
              1);
}

// An empty stored value is treated like a missing one. The model then comes from defaultModel in
// the parts, the URL from the built-in default.
TEST(AppState, EmptyStoredValuesFallBackToDefaults) {
    cvtest::TempHome home;
    WriteText("ApiBaseUrl", "");
    WriteText("Model", "");
    AppState state({.defaultModel = "fallback-model"});
    state.LoadSettings();
    EXPECT_EQ(state.Settings().apiBaseUrl, "http://127.0.0.1:8384");
    EXPECT_EQ(state.Settings().model, "fallback-model");
}

// An unknown id does not fall back to the initial theme "nord" but to "dark". Saving then replaces
// the unknown id in the config, so the stored text does not survive a load and save.
TEST(AppState, UnknownThemeLoadsDarkAndIsSavedBackAsDark) {
    cvtest::TempHome home;
    WriteText("Theme", "Nord");  // ids are case-sensitive
    AppState state;
    state.LoadSettings();
    EXPECT_EQ(state.Theme().name, "dark");
    state.SaveSettings();
    EXPECT_EQ(ReadText("Theme"), "dark");
}

// The clamp comes before the comparison with the current value: 100 becomes 24 and is a change
// from 15, while 24 and 30 both end at 24 and change nothing. The second AppState reads 24
// although SaveSettings() is never called here, so the setter stores the value itself.
TEST(AppState, SetChatFontSizeClampsSavesAndLogsOnce) {
    cvtest::TempHome home;
    CapturedLog log;
    AppState state({.logger = log.logger});
    state.SetChatFontSize(100);
    EXPECT_EQ(state.Settings().chatFontSize, 24);
    state.SetChatFontSize(24);
    state.SetChatFontSize(30);  // clamps to 24 again: no change
    EXPECT_EQ(log.Count("Chat font size changed from 15 to 24pt"), 1);
    int changes = 0;
    // rfind with position 0 is a prefix test. It also catches font size lines with other numbers,
    // which the exact Count() above would miss.
    for (const std::string& line : log.channel->Lines()) changes += line.rfind("Chat font size", 0) == 0;
    EXPECT_EQ(changes, 1);
    AppState loaded;
    loaded.LoadSettings();
    EXPECT_EQ(loaded.Settings().chatFontSize, 24);
}

// The first three calls pass the values a new state already has, and none may log. The later ones
// show the side effects of a real change: the target's model id follows the setting, and the theme
// reaches the config without an explicit save.
TEST(AppState, SettersLogOnlyRealChanges) {
    cvtest::TempHome home;
    CapturedLog log;
    AppState state({.logger = log.logger});
    state.SetModel("");
    state.SetApiBaseUrl("http://127.0.0.1:8384");
    state.SetTheme("nord");
    EXPECT_TRUE(log.channel->Lines().empty());

    state.SetModel("a.gguf");
    EXPECT_EQ(state.ActiveTarget().modelId, "a.gguf");
    EXPECT_EQ(log.Count("Model changed from '' to 'a.gguf'"), 1);
    state.SetTheme("light");
    EXPECT_EQ(state.Theme().name, "light");
    EXPECT_EQ(log.Count("Theme changed from 'nord' to 'light'"), 1);
    EXPECT_EQ(ReadText("Theme"), "light");
}

TEST(AppState, LogSettingsUpdateWithoutChangeDoesNothing) {
    cvtest::TempHome home;
    CapturedLog log;
    AppState state({.logger = log.logger});
    // Both flags start as true so that the call has to write false into them; leaving them
    // untouched would fail the test.
    bool modelChanged = true, apiChanged = true;
    EXPECT_FALSE(state.LogSettingsUpdate(state.Settings().model, state.Settings().apiBaseUrl, modelChanged,
                                         apiChanged));
    EXPECT_FALSE(modelChanged);
    EXPECT_FALSE(apiChanged);
    EXPECT_TRUE(log.channel->Lines().empty());
    // The home is fresh, so the missing key shows that an update without a change skips the save
    // as well as the log line.
    EXPECT_FALSE(HasKey("Model"));

    // Only the model differs now. The call returns true if either value changed, sets the flags
    // separately and stores the model at once.
    EXPECT_TRUE(state.LogSettingsUpdate("b.gguf", state.Settings().apiBaseUrl, modelChanged, apiChanged));
    EXPECT_TRUE(modelChanged);
    EXPECT_FALSE(apiChanged);
    EXPECT_EQ(log.Count("Settings updated - Model changed: Yes, API changed: No"), 1);
    EXPECT_EQ(ReadText("Model"), "b.gguf");
}

// Setting a remote endpoint also copies its URL into the settings. Setting the base URL afterwards
// builds a new local target, so the TLS flag and the authorization value of the remote one must
// not carry over.
TEST(AppState, SetApiBaseUrlReplacesRemoteTargetByLocal) {
    cvtest::TempHome home;
    CapturedLog log;
    AppState state({.logger = log.logger});
    ChatTarget remote;
    remote.baseUrl = "https://api.example.test";
    remote.isLocal = false;
    remote.useTls = true;
    remote.authHeaderName = "Authorization";
    remote.authHeaderValue = "Bearer x";
    remote.modelId = "gpt";
    state.SetActiveEndpoint(remote);
    EXPECT_FALSE(state.ActiveTarget().isLocal);
    EXPECT_EQ(state.Settings().apiBaseUrl, "https://api.example.test");
    EXPECT_EQ(log.Count("Active endpoint changed from 'http://127.0.0.1:8384' to 'https://api.example.test' "
                        "(remote)"),
              1);

    // An https URL is used on purpose: the result is still local and without TLS, which shows that
    // the flags are not derived from the text of the URL.
    state.SetApiBaseUrl("https://127.0.0.1:9999");
    EXPECT_TRUE(state.ActiveTarget().isLocal);
    EXPECT_FALSE(state.ActiveTarget().useTls);  // the scheme never decides
    EXPECT_EQ(state.ActiveTarget().baseUrl, "https://127.0.0.1:9999");
    EXPECT_TRUE(state.ActiveTarget().authHeaderValue.empty());
    EXPECT_EQ(state.ActiveTarget().modelId, state.Settings().model);
}

// The list is stored as one comma-separated string. Splitting ",p1,,p 2," gives five parts, of
// which the three empty ones are dropped; the space inside "p 2" is kept. An empty list is stored
// as an empty value and does not remove the key.
TEST(AppState, CollapsedProjectsDropEmptyParts) {
    cvtest::TempHome home;
    WriteText("CollapsedProjects", ",p1,,p 2,");
    EXPECT_EQ(LoadCollapsedProjects(), (std::vector<std::string>{"p1", "p 2"}));
    SaveCollapsedProjects({"a", "b", "c"});
    EXPECT_EQ(ReadText("CollapsedProjects"), "a,b,c");
    SaveCollapsedProjects({});
    EXPECT_TRUE(HasKey("CollapsedProjects"));
    EXPECT_EQ(ReadText("CollapsedProjects"), "");
    EXPECT_TRUE(LoadCollapsedProjects().empty());
}

// The loading functions are free functions that read the config directly, so what the state object
// writes is visible to them without Initialize() or LoadSettings().
TEST(AppState, LastSelectionAndFirstRunFlags) {
    cvtest::TempHome home;
    AppState state;
    EXPECT_EQ(LoadLastSelection(), "");
    state.SaveLastSelection("remote:abc/model");
    EXPECT_EQ(LoadLastSelection(), "remote:abc/model");
    EXPECT_TRUE(IsFirstRunPending());
    state.MarkFirstRunCompleted();
    EXPECT_FALSE(IsFirstRunPending());
    SaveInputAreaHeight(140);
    long height = 0;
    EXPECT_TRUE(OpenConfig()->Read("InputAreaHeight", &height));
    EXPECT_EQ(height, 140);
}

TEST(AppState, InitializeCompletesFirstRunOnlyWhenModelsExist) {
    // The listing is a part the wiring gives (models/); here it is the test's.
    std::vector<std::string> models;
    AppStateParts parts;
    // Captures the vector by reference, so the assignment in the third block is seen by the copy
    // of the parts that each AppState receives. The vector is declared first and outlives those
    // objects.
    parts.listModelFiles = [&models] { return models; };
    {
        cvtest::TempHome home;
        AppState state(parts);
        ASSERT_TRUE(state.Initialize());
        EXPECT_TRUE(IsFirstRunPending());
    }
    {
        cvtest::TempHome home;
        AppState state;  // no listing: no models assumed
        ASSERT_TRUE(state.Initialize());
        EXPECT_TRUE(IsFirstRunPending());
    }
    {
        cvtest::TempHome home;
        models = {"/models/Tiny-1B-Q4_K_M.gguf"};
        AppState state(parts);
        ASSERT_TRUE(state.Initialize());
        EXPECT_FALSE(IsFirstRunPending());
    }
}

// Without parts the getters return null instead of failing. With an opener, one getter call runs
// it exactly once and hands it the logger from the parts; a null store is passed on as null.
TEST(AppState, StoreGettersAskTheirPartsWithTheLogger) {
    cvtest::TempHome home;
    AppState bare;
    EXPECT_EQ(bare.GetSecretsStore(), nullptr);
    EXPECT_EQ(bare.GetEndpointStore(), nullptr);

    int opened = 0;
    Poco::Logger* seen = nullptr;
    AppStateParts parts;
    parts.openEndpointStore = [&](Poco::Logger* logger) {
        ++opened;
        seen = logger;
        return std::shared_ptr<EndpointStore>();
    };
    CapturedLog log;
    parts.logger = log.logger;
    AppState state(parts);
    EXPECT_EQ(state.GetEndpointStore(), nullptr);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(seen, log.logger);
}

TEST(ChatTarget, DefaultsCopyAndMove) {
    ChatTarget empty;
    EXPECT_TRUE(empty.baseUrl.empty());
    EXPECT_EQ(empty.chatPath, "/v1/chat/completions");
    EXPECT_TRUE(empty.isLocal);
    EXPECT_FALSE(empty.useTls);
    EXPECT_EQ(empty.toolProtocol, kToolProtocolUnknown);
    EXPECT_EQ(empty.reasoningDialect, kReasoningOpenRouter);

    ChatTarget source;
    source.baseUrl = "https://host.test";
    // Longer than the buffer inside a std::string, so the text lives on the heap and a move takes
    // over that memory, leaving the source empty.
    source.modelId = "model-with-a-long-enough-name-to-leave-small-string-storage";
    source.extraHeaders = {{"A", "1"}, {"B", "2"}, {"C", "3"}};
    source.toolProtocol = kToolProtocolNative;

    ChatTarget copy = source;
    EXPECT_EQ(copy.extraHeaders, source.extraHeaders);
    copy.extraHeaders[0].second = "changed";
    EXPECT_EQ(source.extraHeaders[0].second, "1");  // deep copy

    ChatTarget moved = std::move(source);
    ASSERT_EQ(moved.extraHeaders.size(), 3u);
    EXPECT_EQ(moved.extraHeaders[2].first, "C");
    EXPECT_EQ(moved.toolProtocol, kToolProtocolNative);
    EXPECT_TRUE(source.extraHeaders.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(source.modelId.empty());       // NOLINT(bugprone-use-after-move)

    ChatTarget assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.baseUrl, "https://host.test");
    EXPECT_TRUE(moved.extraHeaders.empty());  // NOLINT(bugprone-use-after-move)
}
