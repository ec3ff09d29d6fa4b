/*
 * Checks the rules that turn a provider choice and a model list into stored settings, all without
 * network access. Presets are built and their base URLs swapped and restored, and new custom
 * connections are named around the ones already stored. Further tests cover how model ids are
 * classified and given readable names, and how edits show or hide entries without deleting them.
 * The base URLs are shared by the process, so a test that changes them has to put them back.
 */
#include "connections/provider_presets.h"

#include <gtest/gtest.h>

#include "connections/model_list_edits.h"
#include "connections/model_names.h"

namespace {

using Entry = EndpointStore::ModelEntry;

// Writes the list as "A+ B- ", plus for shown and minus for hidden, so one comparison covers ids,
// order and visibility. Each entry ends in a blank, and so must the expected text.
std::string Ids(const std::vector<Entry>& models) {
    std::string out;
    for (const Entry& m : models) out += m.id + (m.showInPicker ? "+" : "-") + " ";
    return out;
}

}  // namespace

TEST(ProviderPresets, PresetsCarryTheSharedBaseUrlsAndHeaders) {
    const EndpointStore::Endpoint openAi = MakeProviderPreset(kPresetOpenAi);
    EXPECT_EQ(openAi.id, "openai");
    EXPECT_EQ(openAi.displayName, "OpenAI");
    EXPECT_EQ(openAi.baseUrl, OpenAiPresetBaseUrl());
    // The origin is the host the chat-path rule moves to Responses.
    EXPECT_EQ(ChooseChatPath(openAi.baseUrl, "/v1/chat/completions", "gpt-4o"), "/v1/responses");
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(openAi.baseUrl.rfind("https://", 0), 0u);
    // Paths begin with a slash and are appended to the base, so a slash at its end would give
    // "//v1".
    EXPECT_NE(openAi.baseUrl.back(), '/');
    EXPECT_EQ(openAi.secretProvider, "openai");
    EXPECT_TRUE(openAi.extraHeaders.empty());

    const EndpointStore::Endpoint openRouter = MakeProviderPreset(kPresetOpenRouter);
    EXPECT_EQ(openRouter.id, "openrouter");
    EXPECT_EQ(openRouter.displayName, "OpenRouter");
    // Compares with the built-in constant, so it holds only while the preset URLs are not
    // redirected by another test.
    EXPECT_EQ(openRouter.baseUrl, std::string(kOpenRouterBaseUrl));
    EXPECT_EQ(openRouter.secretProvider, "openrouter");
    ASSERT_EQ(openRouter.extraHeaders.size(), 2u);
    EXPECT_EQ(openRouter.extraHeaders[0].first, "HTTP-Referer");
    EXPECT_EQ(openRouter.extraHeaders[0].second, std::string(kApplicationWebSite));
    EXPECT_EQ(openRouter.extraHeaders[1], (std::pair<std::string, std::string>("X-Title", "Corvantis")));

    for (const EndpointStore::Endpoint& e : {openAi, openRouter}) {
        EXPECT_EQ(e.chatPath, "/v1/chat/completions");
        EXPECT_EQ(e.secretKey, "api_key");
        EXPECT_EQ(e.authScheme, EndpointStore::AuthScheme::Bearer);
        EXPECT_EQ(e.protocol, kToolProtocolNative);
        EXPECT_TRUE(e.models.empty());
        EXPECT_TRUE(e.reasoningDialect.empty());
    }

    // The custom kind and numbers that are no preset at all give the same blank endpoint. Chat
    // path and protocol are still filled in, so the caller need only add the user's own values.
    for (int kind : {static_cast<int>(kPresetCustom), -1, 7}) {
        const EndpointStore::Endpoint plain = MakeProviderPreset(kind);
        EXPECT_TRUE(plain.id.empty() && plain.displayName.empty() && plain.baseUrl.empty() &&
                    plain.secretProvider.empty() && plain.extraHeaders.empty())
            << kind;
        EXPECT_EQ(plain.chatPath, "/v1/chat/completions");
        EXPECT_EQ(plain.protocol, kToolProtocolNative);
    }
}

TEST(ProviderPresets, TestSeamMovesBothPresetsAndRestores) {
    SetPresetBaseUrls("http://127.0.0.1:1", "http://127.0.0.1:2/api");
    EXPECT_EQ(MakeProviderPreset(kPresetOpenAi).baseUrl, "http://127.0.0.1:1");
    EXPECT_EQ(MakeProviderPreset(kPresetOpenRouter).baseUrl, "http://127.0.0.1:2/api");
    // Two empty strings undo the redirection, and the next lines confirm it for both presets.
    // Leaving it out would break other tests in this process that compare with the real addresses.
    SetPresetBaseUrls("", "");
    EXPECT_EQ(OpenRouterPresetBaseUrl(), std::string(kOpenRouterBaseUrl));
    EXPECT_EQ(OpenAiPresetBaseUrl(), std::string("https://") + kOpenAiApiHost);
}

// Another custom server never takes the stored one's id or key entry.
TEST(ProviderPresets, ANewCustomConnectionBesideStoredOnesGetsTheFirstFreeId) {
    EndpointStore store;
    EndpointStore::Endpoint preset = MakeProviderPreset(kPresetCustom);
    preset.id = "custom";
    preset.displayName = "Custom provider";
    preset.secretProvider = "custom";
    EndpointStore::Endpoint alone = preset;
    // With nothing stored the plain id is free, so the endpoint keeps its names and gets no
    // number.
    NameNewCustomConnection(alone, store);
    EXPECT_EQ(alone.id, "custom");
    EXPECT_EQ(alone.displayName, "Custom provider");

    // The gap at 3 is deliberate. Counting the stored entries would give 4, which is taken, and
    // going past the highest would give 5; the first free number is 3.
    for (const char* id : {"custom", "custom_2", "custom_4"}) {
        EndpointStore::Endpoint stored = preset;
        stored.id = id;
        store.Upsert(stored);
    }
    EndpointStore::Endpoint next = preset;
    NameNewCustomConnection(next, store);
    EXPECT_EQ(next.id, "custom_3");
    EXPECT_EQ(next.displayName, "Custom provider 3");
    // The key entry takes the same number as the id. If it stayed "custom", the new connection
    // would share the stored one's key.
    EXPECT_EQ(next.secretProvider, "custom_3");
    EXPECT_EQ(next.baseUrl, preset.baseUrl);
}

// An empty path gets the default and a missing leading slash is added. Nothing else changes:
// blanks are not trimmed, so " v1" becomes "/ v1", and a trailing slash stays.
TEST(ProviderPresets, NormalizeChatPath) {
    EXPECT_EQ(NormalizeChatPath(""), "/v1/chat/completions");
    EXPECT_EQ(NormalizeChatPath("v1/chat"), "/v1/chat");
    EXPECT_EQ(NormalizeChatPath(" v1"), "/ v1");
    EXPECT_EQ(NormalizeChatPath("/chat/completions/"), "/chat/completions/");
}

// Only the part after the last slash counts, so "image/gpt-4o" is judged by "gpt-4o". There
// "image" must be a whole word between separators such as "-", "_", "." or ":", in any case.
// "image2video" fails because the word runs on, and "gpt image" because a blank is no separator.
TEST(ModelNames, ImageModelsByTheLastSegment) {
    for (const char* yes : {"gpt-image-1", "openai/gpt-image-1", "Flux.IMAGE:dev", "x/image", "a_image_b"})
        EXPECT_TRUE(LooksLikeImageModel(yes)) << yes;
    for (const char* no : {"imagen-3", "image2video", "image/gpt-4o", "gpt image", "", "x/"})
        EXPECT_FALSE(LooksLikeImageModel(no)) << no;
}

// The name comes from the last segment, split at "-", "_" and ":", with repeated separators giving
// one blank. Known short forms such as GPT, VL and AI become capitals, while other words get a
// capital first letter and small ones after it. Blanks do not split, so "my model-1" keeps its
// small "m". If no word is left, as in "--", the id is returned unchanged.
TEST(ModelNames, PrettyNames) {
    struct Case {
        const char* id;
        const char* name;
    } cases[] = {
        {"openai/gpt-4o-mini", "GPT 4o Mini"}, {"qwen2.5-vl-72b-instruct", "Qwen2.5 VL 72b Instruct"},
        {"openrouter/", "openrouter/"},        {"--", "--"},
        {"sdxl:XL__ai", "Sdxl XL AI"},         {"my model-1", "My model 1"},
        {"Meta-LLAMA", "Meta Llama"},
    };
    for (const Case& c : cases) EXPECT_EQ(PrettyModelName(c.id), c.name) << c.id;
}

// A and B are missing from the new list, so they are hidden but keep their places. C takes over
// the new values where it stands, and D is added at the end.
TEST(ModelListEdits, MergeHidesWhatTheTextDropped) {
    std::vector<Entry> models = {
        {"A", "A", false, false, true}, {"B", "B", false, true, true}, {"C", "Old", false, false, false}};
    MergeParsedModels(models, {{"C", "New C", true, true, true}, {"D", "D", false, false, true}});
    EXPECT_EQ(Ids(models), "A- B- C+ D+ ");
    EXPECT_EQ(models[1].noTools, true);  // hidden entries keep what they had
    EXPECT_EQ(models[2].displayName, "New C");
    EXPECT_TRUE(models[2].imageOutput && models[2].noTools);

    // Picks the shown entries in their stored order and leaves out hidden A and B.
    const std::vector<Entry> visible = VisibleModels(models);
    EXPECT_EQ(Ids(visible), "C+ D+ ");
}

TEST(ModelListEdits, SetModelShown) {
    std::vector<Entry> models = {{"A", "A", false, false, false}};
    // Hiding an id that is not in the list must not add it, so the list stays as it was.
    SetModelShown(models, "new/gpt-image-1", false);
    EXPECT_EQ(Ids(models), "A- ");
    SetModelShown(models, "A", true);
    // Showing an unknown id appends it, with the display name and image flag worked out from the
    // id: "new/gpt-image-1" gives "GPT Image 1".
    SetModelShown(models, "new/gpt-image-1", true);
    ASSERT_EQ(Ids(models), "A+ new/gpt-image-1+ ");
    EXPECT_EQ(models[1].displayName, "GPT Image 1");
    EXPECT_TRUE(models[1].imageOutput);
    EXPECT_FALSE(models[1].noTools);
    // Hiding a known entry only flips its flag. It keeps its place, so showing it again later
    // restores the same order.
    SetModelShown(models, "A", false);
    EXPECT_EQ(Ids(models), "A- new/gpt-image-1+ ");
}
