#pragma once

// A Skill and a project made on disk under a private home, and a
// conversation attached to the project: the inputs of the prompt tests.

#include <memory>
#include <string>

#include "conversation/chat_history.h"
#include "tests/support/temp_home.h"

namespace cvtest {

struct PromptFixture {
    PromptFixture();

    TempHome home;
    std::string userRoot;     // home/Corvantis
    std::string projectRoot;  // userRoot/Projects/Demo
    std::string skillMd;
    std::unique_ptr<ChatHistory> history;

    // The prompt with the private home's path replaced by "/home/tester",
    // so the bytes do not depend on where the test ran.
    std::string Portable(const std::string& text) const;
};

// Sets the file's modification time to `seconds` + `nanoseconds`.
void SetModificationTime(const std::string& path, long long seconds, long nanoseconds);

}  // namespace cvtest
