// The window-free rules of the connections list, the load prompt, the
// service-key form and the connection-setup command.

#include <gtest/gtest.h>

#include <cstdlib>

#include <wx/defs.h>

#include "connections/connection_setup_start.h"
#include "connections/endpoint_list_rows.h"
#include "connections/provider_presets.h"
#include "connections/service_key_form.h"
#include "connections/settings_load_text.h"
#include "tests/support/temp_home.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"

namespace {

// Checks the logic behind the connection windows without opening one. It covers the key state and
// model text of list rows, the wording of the load failure prompt, the checking and saving of
// service keys, and the step from a provider name to the endpoint a wizard starts with. Rules with
// many variants are tables of cases run through one loop, while the edit test is a chain in which
// each step works on the store left by the one before.
EndpointStore::Endpoint KeyedEndpoint(EndpointStore::AuthScheme scheme, const std::string& provider) {
    EndpointStore::Endpoint endpoint;
    endpoint.id = "c";
    endpoint.authScheme = scheme;
    endpoint.secretProvider = provider;
    return endpoint;
}

}  // namespace

TEST(EndpointListRows, KeyStateFollowsAuthenticationAndTheResolvedKey) {
    // Declared before the store so that it is destroyed after it.
    cvtest::TempHome home;
    ::unsetenv("CV_TEST_UNSET_KEY");
    ::setenv("CV_TEST_SET_KEY", "from-env", 1);
    SecretsStore secrets;
    secrets.SetValue("stored", "api_key", "sk-1");
    // This entry exists, but its variable was removed above, so it resolves to nothing and must
    // count as a missing key.
    secrets.SetEnvReference("unset", "api_key", "$env:CV_TEST_UNSET_KEY");
    // The variable is named without the $env: prefix used above, and the reference still resolves.
    secrets.SetEnvReference("set", "api_key", "CV_TEST_SET_KEY");
    using Auth = EndpointStore::AuthScheme;
    struct Case {
        Auth scheme;
        const char* provider;
        bool withStore;
        const char* state;
    } cases[] = {
        {Auth::None, "stored", true, "Not required"},  // a stored key does not matter
        {Auth::None, "missing", false, "Not required"},
        {Auth::Bearer, "stored", true, "Saved"},
        {Auth::XApiKey, "set", true, "Saved"},
        {Auth::Bearer, "unset", true, "Needs API key"},
        {Auth::Bearer, "missing", true, "Needs API key"},
        {Auth::Bearer, "stored", false, "Needs API key"},
    };
    // A row without withStore passes a null store, which means that no key can be found: "stored"
    // is Saved with the store and Needs API key without it.
    for (const Case& c : cases)
        EXPECT_EQ(EndpointKeyState(KeyedEndpoint(c.scheme, c.provider), c.withStore ? &secrets : nullptr),
                  c.state)
            << c.provider;
    ::unsetenv("CV_TEST_SET_KEY");
}

TEST(EndpointListRows, ModelsShowPickerNamesWithoutStraySeparators) {
    EndpointStore::Endpoint endpoint;
    auto add = [&](const char* name, bool shown) {
        EndpointStore::ModelEntry model;
        // The id is never empty, so an id used in place of a blank display name would show up in
        // the result.
        model.id = std::string("id-") + name;
        model.displayName = name;
        model.showInPicker = shown;
        endpoint.models.push_back(model);
    };
    EXPECT_EQ(EndpointModelsText(endpoint), "");
    // Blank names stand at the start, in the middle and at the end, with a hidden model between
    // them. All four must vanish together with their separators, so six entries give "Alpha,
    // Beta".
    add("", true);
    add("Alpha", true);
    add("Hidden", false);
    add("", true);
    add("Beta", true);
    add("", true);
    EXPECT_EQ(EndpointModelsText(endpoint), "Alpha, Beta");
}

TEST(SettingsLoadText, NamesTheFileTheErrorAndTheCopy) {
    // The error text is passed without a full stop and the prompt adds it, so callers should not
    // end theirs with one.
    const std::string withCopy = SettingsLoadFailureText("connections", "/h/endpoints.json",
                                                         "endpoints.json could not be parsed", "/h/b.bak");
    EXPECT_EQ(withCopy,
              "Corvantis couldn't load your saved connections:\n/h/endpoints.json\n\n"
              "endpoints.json could not be parsed.\n\n"
              "To protect that file, Corvantis won't save any changes over it.\n"
              "A copy was kept at:\n/h/b.bak\n"
              "\nRetry: read the file again (after fixing or restoring it).\n"
              "Start Fresh: replace it with the current settings; anything missing must be re-entered.\n"
              "Cancel: leave everything as it is for now.");
    // An empty copy path replaces the sentence about the kept copy with a warning that Start Fresh
    // would overwrite the only one.
    const std::string noCopy = SettingsLoadFailureText("API keys", "/h/secrets.json", "unreadable", "");
    EXPECT_NE(noCopy.find("your saved API keys:\n/h/secrets.json\n\nunreadable.\n\n"), std::string::npos);
    EXPECT_NE(noCopy.find("No copy could be made, so Start Fresh would replace the only copy.\n\nRetry:"),
              std::string::npos);
    EXPECT_EQ(noCopy.find("A copy was kept"), std::string::npos);
}

// Only one problem is reported at a time, together with the box it belongs to. The first row
// leaves all three boxes empty and gets the provider's message alone.
TEST(ServiceKeyForm, ChecksInOrderWithTheirBoxes) {
    using Field = ServiceKeyField;
    struct Case {
        // The form holds provider, key, value and whether the value names an environment variable.
        ServiceKeyForm form;
        // Editing a stored entry permits a blank value, but not in environment variable mode: the
        // same blank passes with the form's last member false and fails with it true.
        bool editingStored;
        bool passes;
        Field field;
        const char* caption;
        const char* text;
        long style;
    } cases[] = {
        {{"", "", "", false},
         false,
         false,
         Field::Provider,
         "Missing field",
         "Provider name is required.",
         wxOK | wxICON_INFORMATION},
        {{"gmail", "", "v", false},
         false,
         false,
         Field::Key,
         "Missing field",
         "Key name is required.",
         wxOK | wxICON_INFORMATION},
        {{"Gmail", "api_key", "v", false},
         false,
         false,
         Field::Provider,
         "Invalid provider name",
         "Provider name must use lowercase letters, numbers, and underscores only.\n\nExample: gmail",
         wxOK | wxICON_WARNING},
        {{"g-mail", "", "", false},
         false,
         false,
         Field::Key,
         "Missing field",
         "Key name is required.",
         wxOK | wxICON_INFORMATION},  // an empty key is asked for before the name rules
        {{"g-mail", "api_key", "v", false},
         false,
         false,
         Field::Provider,
         "Invalid provider name",
         "Provider name must use lowercase letters, numbers, and underscores only.\n\nExample: gmail",
         wxOK | wxICON_WARNING},
        {{"gmail", "API_KEY", "v", false},
         false,
         false,
         Field::Key,
         "Invalid key name",
         "Key name must use lowercase letters, numbers, and underscores only.\n\nExample: api_key",
         wxOK | wxICON_WARNING},
        {{"gmail", "api_key", "", false},
         false,
         false,
         Field::Value,
         "Missing field",
         "API key value is required.",
         wxOK | wxICON_INFORMATION},
        {{"gmail", "api_key", "", true},
         true,
         false,
         Field::Value,
         "Missing field",
         "Environment variable name is required.",
         wxOK | wxICON_INFORMATION},
        {{"gmail", "api_key", "", false}, true, true, Field::Provider, "", "", 0},  // blank keeps the stored
                                                                                    // value
        {{"run_pod2", "a_1", "v", false}, false, true, Field::Provider, "", "", 0},
        {{"___", "_", "v", false}, false, true, Field::Provider, "", "", 0},
    };
    for (const Case& c : cases) {
        const auto problem = CheckServiceKeyForm(c.form, c.editingStored);
        ASSERT_EQ(!problem, c.passes) << c.form.provider << "." << c.form.key;
        // A passing row has nothing to compare, so its field, texts and style are fillers. The
        // assertion above ends the test on a mismatch, before a real problem could be compared
        // with them.
        if (!problem) continue;
        EXPECT_EQ(problem->field, c.field) << c.form.provider;
        EXPECT_EQ(problem->caption, c.caption);
        EXPECT_EQ(problem->text, c.text);
        EXPECT_EQ(problem->style, c.style);
    }
}

TEST(ServiceKeyForm, StorageHintNamesTheEncryptedFileAndTheBlankRule) {
    const std::string adding = ServiceKeyStorageHint(false, false);
    const std::string editing = ServiceKeyStorageHint(false, true);
    for (const std::string& hint : {adding, editing}) {
        EXPECT_NE(hint.find("encrypted"), std::string::npos) << hint;
        EXPECT_NE(hint.find("secrets.json"), std::string::npos) << hint;
    }
    // The hint speaks of a blank value only while editing, which matches the form check: a new
    // entry with an empty value is refused.
    EXPECT_EQ(adding.find("blank"), std::string::npos);
    EXPECT_NE(editing.find("blank"), std::string::npos);
    EXPECT_EQ(ServiceKeyStorageHint(true, true),
              "Name of the environment variable holding the actual key, e.g. GMAIL_API_KEY.");
}

// The two names after the store say which entry is being edited, and the form says what it should
// become. Because the steps build on each other, moving one changes what the later ones find.
TEST(ServiceKeyForm, EditsKeepRenameAndSwitchModes) {
    cvtest::TempHome home;
    SecretsStore store;
    store.SetValue("gmail", "api_key", "s3cret");
    store.SetValue("other", "token", "t0k");
    SecretsStore::SecretInfo info;

    // A blank value over a stored one keeps it, also under a new name; the
    // provider whose last key moved away goes.
    ApplyServiceKeyEdit(store, "gmail", "api_key", {"gmail", "api_key", "", false});
    EXPECT_EQ(store.Resolve("gmail", "api_key"), "s3cret");
    ApplyServiceKeyEdit(store, "gmail", "api_key", {"mail", "key", "", false});
    EXPECT_EQ(store.Resolve("mail", "key"), "s3cret");
    EXPECT_FALSE(store.Describe("gmail", "api_key", info));
    // Two entries are left, mail and other, as gmail lost its only key. The size is asserted first
    // so that the index below is in range.
    ASSERT_EQ(store.List().size(), 2u);
    EXPECT_EQ(store.List()[0].provider, "mail");

    // A rename onto an existing entry leaves one entry under the new name.
    ApplyServiceKeyEdit(store, "mail", "key", {"other", "token", "", false});
    // The target held t0k before. The moved value s3cret takes its place, and mail goes because
    // its only key has moved.
    ASSERT_EQ(store.List().size(), 1u);
    EXPECT_EQ(store.Resolve("other", "token"), "s3cret");

    // Value to reference and back to a new value.
    ApplyServiceKeyEdit(store, "other", "token", {"other", "token", "$env:OTHER_TOKEN", true});
    ASSERT_TRUE(store.Describe("other", "token", info));
    EXPECT_TRUE(info.isEnvRef);
    // The $env: prefix is dropped on the way in, so the store describes the bare variable name.
    EXPECT_EQ(info.value, "OTHER_TOKEN");
    ApplyServiceKeyEdit(store, "other", "token", {"other", "token", "fresh", false});
    ASSERT_TRUE(store.Describe("other", "token", info));
    EXPECT_FALSE(info.isEnvRef);
    EXPECT_EQ(info.value, "fresh");
}

TEST(ConnectionSetupStart, ExactProviderNamesOnly) {
    struct Case {
        const char* provider;
        int kind;
    } cases[] = {{"openai", kPresetOpenAi},
                 {"openrouter", kPresetOpenRouter},
                 {"custom", kPresetCustom},
                 {"OpenAI", -1},
                 {" openai", -1},
                 {"openai ", -1},
                 {"Custom", -1},
                 {"", -1},
                 {"anthropic", -1}};
    // The result -1 means that the name belongs to no preset. The match is on the whole string, so
    // one space before or after openai is enough to miss.
    for (const Case& c : cases) EXPECT_EQ(ConnectionSetupPresetKind(c.provider), c.kind) << c.provider;
}

TEST(ConnectionSetupStart, CustomPresetAndStoredConnections) {
    cvtest::TempHome home;
    EndpointStore store;
    // The store is empty, so the start is the preset itself, marked as new. Its base URL is blank
    // because a custom provider has no address to suggest.
    ConnectionSetupStart custom = MakeConnectionSetupStart(kPresetCustom, store);
    EXPECT_TRUE(custom.isNew);
    EXPECT_EQ(custom.endpoint.id, "custom");
    EXPECT_EQ(custom.endpoint.displayName, "Custom provider");
    EXPECT_EQ(custom.endpoint.secretProvider, "custom");
    EXPECT_EQ(custom.endpoint.baseUrl, "");

    EndpointStore::Endpoint stored = MakeProviderPreset(kPresetOpenRouter);
    // The changed name and the added model set the stored endpoint apart from an untouched preset,
    // so the checks below show which of the two was handed back.
    stored.displayName = "My router";
    stored.models.push_back({"m1", "M1", false, false, true});
    store.Upsert(stored);
    const ConnectionSetupStart existing = MakeConnectionSetupStart(kPresetOpenRouter, store);
    EXPECT_FALSE(existing.isNew);
    EXPECT_EQ(existing.endpoint.displayName, "My router");
    ASSERT_EQ(existing.endpoint.models.size(), 1u);
    // Only openrouter was stored, so openai is still new: the answer depends on the connection
    // asked for and not on whether the store holds anything.
    EXPECT_TRUE(MakeConnectionSetupStart(kPresetOpenAi, store).isNew);
}
