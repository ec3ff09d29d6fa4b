// The model picker's entries: local files first, then the connection models
// shown in the picker, and which of them carry the tick.

#include <gtest/gtest.h>

#include "frame/model_picker_menu.h"
#include "tests/support/temp_home.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"

namespace {

// Makes an endpoint from pairs of model id and shown-in-picker flag. The display name differs from
// the id on purpose, "Name of own" for "own", so a label tells which of the two it was built from.
// Address and sign-in scheme keep their defaults, and a test that needs them sets them afterwards.
EndpointStore::Endpoint Connection(const std::string& id, const std::string& name,
                                   std::vector<std::pair<std::string, bool>> models) {
    EndpointStore::Endpoint endpoint;
    endpoint.id = id;
    endpoint.displayName = name;
    for (const auto& [model, shown] : models) {
        EndpointStore::ModelEntry entry;
        entry.id = model;
        entry.displayName = "Name of " + model;
        entry.showInPicker = shown;
        endpoint.models.push_back(entry);
    }
    return endpoint;
}

// One line per entry: "-" for the separator, "[x] label" or "[ ] label".
std::vector<std::string> Lines(const std::vector<ModelPickerEntry>& entries) {
    // File index and remote id do not appear in these lines, so the tests look at them on the
    // entries themselves.
    std::vector<std::string> lines;
    for (const ModelPickerEntry& entry : entries)
        lines.push_back(entry.kind == ModelPickerEntry::Kind::Separator
                            ? "-"
                            : std::string(entry.checked ? "[x] " : "[ ] ") + entry.label);
    return lines;
}

}  // namespace

// The mark is compared as a path for files and as a bare model id for connection models, so one
// mark can tick several connection entries.
TEST(ModelPickerMenu, TicksFollowTheExactFileAndEveryConnectionOfferingTheModel) {
    // Two names differ in case alone, and the third has its extension in capitals; the labels drop
    // folder and extension in either spelling.
    const std::vector<std::string> files = {"/m/A.gguf", "/m/a.gguf", "/m/Bundle/x.GGUF"};
    EndpointStore store;
    store.m_endpoints = {Connection("one", "One", {{"hidden", false}, {"shared", true}}),
                         Connection("two", "Two", {{"shared", true}, {"own", true}})};
    // A name left empty shows as its id.
    store.m_endpoints[1].displayName.clear();
    // Index 1 is "own", which now reads "two - own", while "shared" beside it keeps its name and
    // reads "two - Name of shared".
    store.m_endpoints[1].models[1].displayName.clear();

    struct Case {
        const char* name;
        std::string mark;
        std::vector<std::string> lines;
    };
    // In the second case "/m/./Bundle/../A.gguf" comes down to "/m/A.gguf", so the tick lands on
    // A. The model "hidden" appears in none of the lists.
    const Case cases[] = {
        {"a file in one case is not the file in another",
         "/m/a.gguf",
         {"[ ] A", "[x] a", "[ ] x", "-", "[ ] One - Name of shared", "[ ] two - Name of shared",
          "[ ] two - own"}},
        {"the marked path is normalised",
         "/m/./Bundle/../A.gguf",
         {"[x] A", "[ ] a", "[ ] x", "-", "[ ] One - Name of shared", "[ ] two - Name of shared",
          "[ ] two - own"}},
        {"a remote model is ticked on every connection",
         "shared",
         {"[ ] A", "[ ] a", "[ ] x", "-", "[x] One - Name of shared", "[x] two - Name of shared",
          "[ ] two - own"}},
        {"no mark",
         "",
         {"[ ] A", "[ ] a", "[ ] x", "-", "[ ] One - Name of shared", "[ ] two - Name of shared",
          "[ ] two - own"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Lines(BuildModelPickerEntries(files, c.mark, &store)), c.lines);
    }

    // Entries 0 to 2 are the files, 3 is the separator, and 4 to 6 are the connection models. The
    // remote id is built from the ids, not the display names: "remote:", the connection, a slash,
    // the model.
    const std::vector<ModelPickerEntry> entries = BuildModelPickerEntries(files, "", &store);
    EXPECT_EQ(entries[2].fileIndex, 2u);
    EXPECT_EQ(entries[4].remoteId, "remote:one/shared");
    EXPECT_EQ(entries[6].remoteId, "remote:two/own");
}

// The separator depends on there being entries on both sides of it, not on whether connections
// exist.
TEST(ModelPickerMenu, HiddenModelsGetNoEntryAndNoSeparatorWhenNoneIsShown) {
    EndpointStore store;
    // Covers a connection with one hidden model, one with no models at all and one with several
    // hidden.
    store.m_endpoints = {Connection("one", "One", {{"m1", false}}), Connection("two", "Two", {}),
                         Connection("three", "Three", {{"m2", false}, {"m3", false}})};
    EXPECT_EQ(Lines(BuildModelPickerEntries({"/m/A.gguf"}, "", &store)), std::vector<std::string>{"[ ] A"});
    // A null store must give the same list as a store with nothing to show.
    EXPECT_EQ(Lines(BuildModelPickerEntries({"/m/A.gguf"}, "", nullptr)), std::vector<std::string>{"[ ] A"});
    // Without model files the connection models still make a picker, with
    // no separator above them; with nothing shown there is nothing to pick.
    EXPECT_TRUE(BuildModelPickerEntries({}, "", &store).empty());
    // One shown model is enough to make a picker, even with the hidden ones still in the store.
    store.m_endpoints.push_back(Connection("four", "Four", {{"m4", true}}));
    EXPECT_EQ(Lines(BuildModelPickerEntries({}, "m4", &store)),
              std::vector<std::string>{"[x] Four - Name of m4"});
}

// The pill offers the picker for connection models only when one could be
// used now: the seeded OpenRouter connection of a fresh home has no key.
TEST(ModelPickerMenu, AConnectionModelCountsWhenItsKeyIsAtHandOrItNeedsNone) {
    // Declared before the stores so that it is destroyed after them.
    cvtest::TempHome home;
    EndpointStore store;
    store.SeedDefaults();
    SecretsStore secrets;
    EXPECT_FALSE(OffersUsableConnectionModel(&store, &secrets));
    EXPECT_FALSE(OffersUsableConnectionModel(nullptr, &secrets));
    // Storing the key is the one change between the refusal above and the acceptance below.
    // Without a secrets store the answer is no again, as the key cannot be looked up.
    secrets.SetValue("openrouter", "api_key", "sk-or-test");
    EXPECT_TRUE(OffersUsableConnectionModel(&store, &secrets));
    EXPECT_FALSE(OffersUsableConnectionModel(&store, nullptr));

    // This connection needs no key, so an empty secrets store is no obstacle and the picker flag
    // alone decides: refused while the model is hidden, accepted once it is shown.
    EndpointStore local;
    EndpointStore::Endpoint open = Connection("lab", "Lab", {{"m1", false}});
    open.baseUrl = "http://127.0.0.1:9";
    open.authScheme = EndpointStore::AuthScheme::None;
    local.m_endpoints = {open};
    SecretsStore none;
    EXPECT_FALSE(OffersUsableConnectionModel(&local, &none)) << "a model hidden from the picker";
    local.m_endpoints[0].models[0].showInPicker = true;
    EXPECT_TRUE(OffersUsableConnectionModel(&local, &none));
}
