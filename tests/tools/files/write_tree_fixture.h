#pragma once

// A working folder with links into and out of it, an outside tree the
// changing tools must never touch, and a case twin of the root.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"
#include "tools/core/tool_context.h"
#include "tools/files/file_change_guard.h"

namespace cvtest {

// Every entry below `dir` with its kind, mode, link text and bytes: equal
// listings mean nothing in the tree changed.
inline std::map<std::string, std::string> TreeListing(const std::string& dir) {
    std::map<std::string, std::string> listing;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().string();
        struct stat st {};
        ::lstat(path.c_str(), &st);
        std::string entry = std::to_string(st.st_mode);
        if (S_ISLNK(st.st_mode)) {
            entry += " -> " + fs::read_symlink(it->path()).string();
        } else if (S_ISREG(st.st_mode)) {
            entry += " " + ReadFile(path);
        }
        listing[path.substr(dir.size())] = entry;
    }
    return listing;
}

class WriteTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        work = dir.Sub("work");
        outside = dir.Sub("outside");
        MakeDirs(work + "/sub");
        MakeDirs(outside + "/deep");
        MakeDirs(dir.Sub("Work"));  // the case twin of the root
        WriteFile(outside + "/victim.txt", "outside bytes\n");
        WriteFile(outside + "/deep/other.txt", "more outside bytes\n");
        WriteFile(work + "/sub/real.txt", "inside bytes\n");
        Link(outside, work + "/link_out_dir");
        Link(work + "/sub", work + "/link_in_dir");
        Link(outside + "/victim.txt", work + "/link_out_file");
        Link(work + "/sub/real.txt", work + "/link_in_file");
        Link(work + "/nowhere.txt", work + "/dangling");
        context.workingDir = work;
        before = TreeListing(outside);
    }
    void TearDown() override {
        NativeFileChangeGuard::SetCommitStageObserver(nullptr);
        EXPECT_EQ(TreeListing(outside), before) << "the outside tree changed";
    }
    static void Link(const std::string& to, const std::string& at) {
        ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0) << at;
    }
    // Staged files left in a folder.
    static std::vector<std::string> StagedIn(const std::string& folder) {
        std::vector<std::string> staged;
        for (const std::string& name : ListDir(folder)) {
            if (name.rfind(".corvantis-", 0) == 0) staged.push_back(name);
        }
        return staged;
    }

    TempDir dir;
    std::string work;
    std::string outside;
    ToolContext context;
    std::map<std::string, std::string> before;
};

}  // namespace cvtest
