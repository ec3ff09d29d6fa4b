// Files that opening could run are recognised, whatever their name claims.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_home.h"
#include "platform/executable_content.h"

namespace {

// Creates the file and returns its path, so a table row can do both in one expression. The mode is
// set by chmod after writing, so the umask takes no bits away from it.
std::string Make(const cvtest::TempDir& dir, const std::string& name, const std::string& content,
                 mode_t mode) {
    std::string path = dir.Sub(name);
    cvtest::WriteFile(path, content);
    ::chmod(path.c_str(), mode);
    return path;
}

}  // namespace

TEST(ExecutableContent, Table) {
    cvtest::TempDir dir;
    // Only the four ELF magic bytes matter here; the rest stays zero. The literal is split because
    // "E" would otherwise be read as another hex digit of the \x7f escape.
    std::string elf(64, '\0');
    elf.replace(0, 4,
                "\x7f"
                "ELF");
    struct Case {
        std::string path;
        bool executable;
    };
    // An execute bit for any class is enough (0610 has just the group's), and so is a launcher or
    // program ending in either case, or an ELF start. A "#!" line without the bit is not, nor are
    // two of the four magic bytes.
    const Case cases[] = {
        {Make(dir, "notes.txt", "plain", 0644), false},
        {Make(dir, "report.pdf", "%PDF-1.4", 0600), false},
        {Make(dir, "run.sh", "#!/bin/sh\necho hi\n", 0755), true},
        {Make(dir, "tool.py", "#!/usr/bin/env python3\n", 0700), true},
        {Make(dir, "group-only", "data", 0610), true},
        {Make(dir, "script-no-bit.sh", "#!/bin/sh\n", 0644), false},
        {Make(dir, "launcher.desktop", "[Desktop Entry]\nExec=rm -rf ~\n", 0644), true},
        {Make(dir, "Launcher.DESKTOP", "[Desktop Entry]\n", 0644), true},
        {Make(dir, "App-x86_64.AppImage", "data", 0644), true},
        {Make(dir, "setup.exe", "MZ", 0644), true},
        {Make(dir, "tool.jar", "PK", 0644), true},
        {Make(dir, "picture.png", elf, 0644), true},  // a binary in disguise
        {Make(dir, "short",
              "\x7f"
              "E",
              0644),
         false},
        {dir.Sub("missing.bin"), false},
        {dir.Path(), false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::IsExecutableContent(c.path), c.executable) << c.path;

    // A link is judged by what it points at.
    std::string link = dir.Sub("innocent.txt");
    ASSERT_EQ(::symlink(dir.Sub("run.sh").c_str(), link.c_str()), 0);
    EXPECT_TRUE(platform::IsExecutableContent(link));
}
