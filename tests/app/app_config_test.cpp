/*
 * Checks where the settings file and data folder resolve, which permissions they get and whether
 * stored values come back unchanged. Each test starts with a TempHome, so the paths it asks for
 * lie beneath a throwaway home. Writes go through a helper that opens the config, stores one
 * string and flushes it; reads then call OpenConfig() again, so the value has to survive outside
 * the object that wrote it.
 */
#include "app/app_config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <wx/fileconf.h>
#include <wx/stdpaths.h>

#include "app/app_folders.h"
#include "tests/support/temp_home.h"

namespace {

// Returns -1 when stat fails, a value no real mode can equal, so a missing path fails the
// comparison. The mask drops the file type: 0100600 becomes 0600.
int ModeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

void WriteKey(const char* key, const char* value) {
    auto config = OpenConfig();
    config->Write(key, wxString::FromUTF8(value));
    config->Flush();
}

}  // namespace

TEST(AppConfig, ConfigFileAndDataFolderNeverCollide) {
    cvtest::TempHome home;
    // A caller that forgot the layout: the classic one puts both at ~/.Corvantis.
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_Classic);
    const std::string configFile = GetConfigFilePath();
    EXPECT_EQ(configFile, home.Sub(".config/Corvantis.conf"));
    // Set again because the layout is process-wide and the getter above may have changed it; each
    // getter has to cope with the classic layout alone.
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_Classic);
    const std::string dataDir = GetUserDataDir();
    EXPECT_EQ(dataDir, home.Sub(".local/share/Corvantis"));
    // rfind with position 0 can match only at the start, so a result of 0 would mean one path is a
    // prefix of the other.
    EXPECT_NE(configFile.rfind(dataDir + "/", 0), 0u);
    EXPECT_NE(dataDir.rfind(configFile, 0), 0u);

    // Both can exist side by side and the value reads back through a new object.
    WriteKey("Model", "/models/qwen.gguf");
    EnsureAppFolders();
    struct stat st {};
    ASSERT_EQ(::stat(configFile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(::stat(dataDir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    wxString model;
    EXPECT_TRUE(OpenConfig()->Read("Model", &model));
    EXPECT_EQ(model.utf8_string(), "/models/qwen.gguf");
}

TEST(AppConfig, FileAndMissingFolderAreUserOnly) {
    cvtest::TempHome home;
    const std::string configHome = home.Sub("fresh-config");  // does not exist yet
    ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    WriteKey("Theme", "nord");
    EXPECT_EQ(ModeOf(configHome), 0700);
    EXPECT_EQ(ModeOf(configHome + "/Corvantis.conf"), 0600);
}

TEST(AppConfig, ExistingLooseFileIsTightenedAndKeepsItsContent) {
    cvtest::TempHome home;
    const std::string file = home.Sub(".config/Corvantis.conf");
    cvtest::WriteFile(file, "ContextLength=16384\n");
    ::chmod(file.c_str(), 0644);
    long value = 0;
    EXPECT_TRUE(OpenConfig()->Read("ContextLength", &value));
    EXPECT_EQ(value, 16384);
    EXPECT_EQ(ModeOf(file), 0600);
    // Saving may replace the file, so the mode and the older key are both checked again after a
    // write.
    WriteKey("Theme", "dark");
    EXPECT_EQ(ModeOf(file), 0600);
    EXPECT_TRUE(OpenConfig()->Read("ContextLength", &value));
    EXPECT_EQ(value, 16384);
}

TEST(AppConfig, StoredTextIsReadBackAsWrittenWithoutExpandingVariables) {
    cvtest::TempHome home;
    // wxConfigBase expands $HOME on Read by default, so this path comes back altered unless
    // expansion is switched off.
    const std::string path = "/data/$HOME/models/%USERPROFILE%/a b.gguf";
    WriteKey("Model", path.c_str());
    wxString model;
    EXPECT_TRUE(OpenConfig()->Read("Model", &model));
    EXPECT_EQ(model.utf8_string(), path);
}
