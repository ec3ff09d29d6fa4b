#pragma once

// A private home with one conversation folder and its Workspace, as the
// command runner sees them, and a run record to lend the functions under test.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_folders.h"
#include "tests/support/temp_home.h"
#include "tools/core/presented_file.h"
#include "tools/exec/run_record_view.h"

namespace cvtest {

struct ConversationTree {
    TempHome home;
    std::string conversation = home.Sub("Corvantis/Chats/2026-12-27_listing_0a1b2c3d");
    std::string workspace = conversation + "/Workspace";

    ConversationTree() {
        MakeDirs(workspace);
        EXPECT_EQ(GetConversationWorkspaceDir(workspace), conversation);
    }
};

// The fields of a command result that the view lends.
struct FakeRun {
    std::string stdoutText;
    std::vector<PresentedFile> presentedFiles;
    RunOutcome outcome;
    RunRecordView View() { return RunRecordView(stdoutText, presentedFiles, outcome); }
};

inline mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace cvtest
