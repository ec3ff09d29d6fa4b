#include "models/model_ids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "tests/support/temp_home.h"

namespace {

TEST(ModelIds, RemoteIdsParseOnlyInTheirOneForm) {
    struct Case {
        const char* id;
        bool m_ok;
        const char* endpoint;
        const char* m_model;
    };
    const Case cases[] = {
        {"remote:router/vendor/model-x", true, "router", "vendor/model-x"},
        {"remote:ep/a/b", true, "ep", "a/b"},
        {"remote:ep/m", true, "ep", "m"},
        {"remote:", false, "", ""},
        {"remote:ep", false, "", ""},
        {"remote:/m", false, "", ""},
        {"remote:ep/", false, "", ""},
        {"Remote:ep/m", false, "", ""},  // the prefix is case-sensitive
        {"/models/remote:ep/m.gguf", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string endpoint = "stale", model = "stale";  // cleared first, whatever the answer
        EXPECT_EQ(ParseRemoteModelId(c.id, endpoint, model), c.m_ok) << c.id;
        EXPECT_EQ(endpoint, c.endpoint) << c.id;
        EXPECT_EQ(model, c.m_model) << c.id;
        EXPECT_EQ(IsRemoteModelId(c.id), std::string(c.id).rfind("remote:", 0) == 0) << c.id;
        if (c.m_ok) {
            EXPECT_EQ(MakeRemoteModelId(endpoint, model), c.id);
        }
    }
}

// Local ids are paths on a case-sensitive file system: case and backslashes
// tell files apart, "." and ".." do not.
TEST(ModelIds, LocalIdsCompareAsExactNormalisedPaths) {
    cvtest::TempHome home;
    const std::string models = GetDefaultModelsDir();
    cvtest::WriteFile(models + "/A.gguf", "GGUF");
    cvtest::WriteFile(models + "/a.gguf", "gguf");
    struct Case {
        std::string a;
        std::string b;
        bool same;
    };
    const std::vector<Case> cases = {
        {models + "/A.gguf", models + "/a.gguf", false},
        {models + "/x.gguf", models + "/x.GGUF", false},
        {"/m/a\\b.gguf", "/m/a/b.gguf", false},
        {models + "/A.gguf", models + "/./sub/../A.gguf", true},
        {models + "/A.gguf", models + "//A.gguf", true},
        {"remote:c/m", "remote:c/m", true},
        {"remote:c/m", "remote:c/M", false},
        {"remote:c/m", "remote:c/m/", false},
        {"", "", false},
        {"", models + "/A.gguf", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModelIdsEqual(c.a, c.b), c.same) << c.a << " | " << c.b;
        EXPECT_EQ(ModelIdsEqual(c.b, c.a), c.same) << c.b << " | " << c.a;
        if (!IsRemoteModelId(c.a)) {
            EXPECT_EQ(SamePath(c.a, c.b), c.same) << c.a << " | " << c.b;
        }
    }
    // Both spellings are real models of their own.
    EXPECT_TRUE(LocalFileExists(models + "/A.gguf"));
    EXPECT_TRUE(LocalFileExists(models + "/a.gguf"));
    EXPECT_FALSE(LocalFileExists(models + "/A.GGUF"));
    EXPECT_FALSE(LocalFileExists(models));
    EXPECT_FALSE(LocalFileExists(""));
}

TEST(ModelIds, DisplayNamesFollowBundlesAndFileNames) {
    cvtest::TempHome home;
    const std::string models = GetDefaultModelsDir();
    cvtest::MakeDirs(models + "/Example-7B/inner");
    struct Case {
        std::string id;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {models + "/Example-7B/Example-7B-Q4_K_M.gguf", "Example-7B"},  // a bundle is its folder
        {models + "/Example-7B/inner/deep-Q8_0.gguf", "deep-Q8_0"},     // two levels down is no bundle
        {models + "/Loose-3B.Q4_K_M.gguf", "Loose-3B.Q4_K_M"},
        {"/elsewhere/Example-7B/Example-7B-Q4_K_M.gguf", "Example-7B-Q4_K_M"},
        {models + "/Example-7B/X.GGUF", "Example-7B"},
        {"X.GGUF", "X"},
        {"/m/odd\\name.gguf", "odd\\name"},  // a backslash is part of a file name
        {"remote:work/gpt-4o", "gpt-4o"},
        {"remote:router/vendor/model-x", "model-x"},
        {"Remote:ep/m", "m"},
        {"/models/notes.txt", "notes.txt"},
        {"bare-model", "bare-model"},
        {"trailing/", "trailing/"},
    };
    for (const Case& c : cases) EXPECT_EQ(ModelDisplayName(c.id), c.name) << c.id;

    // The bundle rule follows the path's exact spelling.
    const std::string otherCase =
        models.substr(0, models.size() - 6) + "Models/Example-7B/Example-7B-Q4_K_M.gguf";
    EXPECT_EQ(ModelDisplayName(otherCase), "Example-7B-Q4_K_M");
}

TEST(ModelIds, PillTextFromLabels) {
    struct Tag {
        const char* word;
        bool tag;
    };
    const Tag tags[] = {
        {"Q2_K", true},
        {"iq1_s", true},
        {"BF16", true},
        {"f16", true},
        {"FP32", true},
        {"Q8_0", true},
        {"IQ4_XS", true},
        {"q", false},
        {"qa", false},
        {"iq", false},
        {"iqx", false},
        {"", false},
        {"fp8", false},
        {"Q", false},
        {"Instruct", false},
        {"q4_k_m_012345678", true},
        {"q4_k_m_0123456789", false},  // 16 and 17 characters
    };
    for (const Tag& t : tags) EXPECT_EQ(IsPrecisionOrQuantTag(t.word), t.tag) << t.word;

    struct Label {
        const char* label;
        const char* shortName;
    };
    const Label labels[] = {
        {"Llama 3.1 8B Instruct Q4_K_M", "Llama-3.1-8B-Instruct \xC2\xB7 Q4_K_M"},
        {"Mistral 7B", "Mistral-7B"},
        {"Qwen3-8B-Q4_K_M", "Qwen3-8B-Q4_K_M"},
        {"Gemma 3 4B f16", "Gemma-3-4B \xC2\xB7 f16"},
        {"Phi 4 mini", "Phi-4-mini"},
        {"   ", "   "},
        {"", ""},
        {"  Solo  ", "Solo"},
        {"Model  7B   iq4_xs", "Model-7B \xC2\xB7 iq4_xs"},
        {"Model q4_k_m_0123456789", "Model-q4_k_m_0123456789"},
        {"Q4_K_M", "Q4_K_M"},
        {"Q4_K_M Model", "Q4_K_M-Model"},
    };
    for (const Label& l : labels) EXPECT_EQ(ShortModelName(l.label), l.shortName) << l.label;

    cvtest::TempHome home;
    const std::string models = GetDefaultModelsDir();
    const std::string bundle = models + "/Llama 3.1 8B Instruct Q4_K_M/llama.gguf";
    cvtest::WriteFile(bundle, "GGUF");
    struct Local {
        std::string id;
        std::string label;
    };
    const std::vector<Local> locals = {
        {"Qwen3-8B", "Qwen3-8B"},  // a bare id stays as it is
        {"/x/Gemma 3 4B f16.gguf", "Gemma 3 4B f16"},
        {"model.GGUF", "model"},
        {"vendor\\model v2", "model v2"},
        {bundle, "Llama 3.1 8B Instruct Q4_K_M"},
    };
    for (const Local& l : locals) EXPECT_EQ(LocalModelLabel(l.id), l.label) << l.id;
    EXPECT_EQ(ShortModelName(LocalModelLabel(bundle)), "Llama-3.1-8B-Instruct \xC2\xB7 Q4_K_M");
}

}  // namespace
