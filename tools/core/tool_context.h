#pragma once

// What one tool call may use of the window that runs it. Built fresh for
// every call on the GUI thread; copied into workers, so it holds no window
// pointer a worker could use: the owner is only compared and its alive flag
// tells whether it still exists.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ChatHistory;

struct ToolContext {
    // (provider, model query) -> status text; runs the connection setup on
    // the owner window, GUI thread only.
    std::function<std::string(const std::string&, const std::string&)> connectionSetup;
    std::string working_dir;
    int timeout_ms = 300000;
    int context_tokens = 8192;
    const void* owner = nullptr;
    std::weak_ptr<bool> owner_alive;
    ChatHistory* history = nullptr;  // GUI thread only
    std::string project_id;
    std::string project_name;
    std::string project_root;
    std::string skills_folder;
    std::vector<std::string> granted_write_roots;

    bool OwnerAlive() const {
        auto alive = owner_alive.lock();
        return alive && *alive;
    }
};
