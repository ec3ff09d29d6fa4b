#include "models/model_files.h"

#include <gtest/gtest.h>

#include <wx/fileconf.h>

#include "app/app_config.h"
#include "app/app_folders.h"
#include "tests/support/temp_home.h"

namespace {

void Touch(const std::string& path) {
    cvtest::WriteFile(path, "GGUF");
}

void SetOverride(const std::string& folder) {
    auto config = OpenConfig();
    config->Write("ModelsFolderOverride", wxString::FromUTF8(folder));
    config->Flush();
}

}  // namespace

TEST(ModelFiles, ListsBundlesAndLooseFilesInByteOrder) {
    cvtest::TempHome home;
    const std::string models = GetDefaultModelsDir();
    // A bundle with model, projector and draft: listed once, as its model.
    Touch(models + "/Example-7B/Example-7B-Q4_K_M.gguf");
    Touch(models + "/Example-7B/mmproj-Example-7B-f16.gguf");
    Touch(models + "/Example-7B/Example-7B-draft-Q8_0.gguf");
    // Two models, or only a projector: no bundle.
    Touch(models + "/Pair/a.gguf");
    Touch(models + "/Pair/b.gguf");
    Touch(models + "/OnlyProjector/mmproj-x.gguf");
    // Two levels down is never looked at.
    Touch(models + "/Deep/inner/deep.gguf");
    // Loose files: draft names count at the top, projectors and other files do not.
    Touch(models + "/alpha-draft.GGUF");
    Touch(models + "/Zeta.gguf");
    Touch(models + "/mmproj-Zeta-f16.gguf");
    Touch(models + "/notes.txt");
    // Hidden files and folders are skipped.
    Touch(models + "/.partial.gguf");
    Touch(models + "/.hidden-bundle/h.gguf");
    Touch(models + "/Visible/.h.gguf");

    const std::vector<std::string> files = ListModelFiles();
    const std::vector<std::string> expected = {
        models + "/Example-7B/Example-7B-Q4_K_M.gguf",  // "Example-7B"
        models + "/Zeta.gguf",                          // "Zeta" sorts before lower case
        models + "/alpha-draft.GGUF",                   // "alpha-draft"
    };
    EXPECT_EQ(files, expected);
}

TEST(ModelFiles, OverrideListsOnlyItsTopLevel) {
    cvtest::TempHome home;
    const std::string custom = home.Sub("my models");
    Touch(custom + "/top.gguf");
    Touch(custom + "/Bundle/inside.gguf");
    Touch(GetDefaultModelsDir() + "/default.gguf");
    SetOverride(custom);
    EXPECT_EQ(ListModelFiles(), std::vector<std::string>{custom + "/top.gguf"});
    // The bundle is not listed, but it is still recognised as one.
    EXPECT_TRUE(IsInModelsSubfolder(custom + "/Bundle"));
}

TEST(ModelFiles, MissingFolderGivesEmptyList) {
    cvtest::TempHome home;
    SetOverride(home.Sub("does-not-exist"));
    EXPECT_TRUE(ListModelFiles().empty());
}

TEST(ModelFiles, SubfolderTest) {
    cvtest::TempHome home;
    const std::string models = GetDefaultModelsDir();
    cvtest::MakeDirs(models + "/Bundle/deeper");
    EXPECT_TRUE(IsInModelsSubfolder(models + "/Bundle"));
    EXPECT_TRUE(IsInModelsSubfolder(models + "/Bundle/"));
    EXPECT_FALSE(IsInModelsSubfolder(models));
    EXPECT_FALSE(IsInModelsSubfolder(models + "/Bundle/deeper"));
    EXPECT_FALSE(IsInModelsSubfolder(""));
    EXPECT_FALSE(IsInModelsSubfolder(home.Path()));
}

TEST(ModelFiles, IdentityTokens) {
    EXPECT_EQ(ModelIdentityTokens("Example-7B-Instruct-Q4_K_M.gguf"),
              (std::set<std::string>{"example", "7b"}));
    EXPECT_EQ(ModelIdentityTokens("/models/x/mmproj-Example-7B-f16.gguf"),
              (std::set<std::string>{"example", "7b"}));
    EXPECT_TRUE(ModelIdentityTokens("mmproj-f16.gguf").empty());
    EXPECT_EQ(ModelIdentityTokens("Kimi--K2..Q8_0.gguf"), (std::set<std::string>{"kimi", "k2", "0"}));
    EXPECT_EQ(ModelIdentityTokens("model"), std::set<std::string>{"model"});
}
