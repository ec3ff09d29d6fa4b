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

// Looks a short reference (a source, workflow or Skill name) up among the
// files of the project or the application's Skills; true with the file's
// path, else false with a sentence saying why. The window fills these from
// the project manager: the tool libraries sit below it.
using ToolReferenceResolver = std::function<bool(const std::string& projectRoot, const std::string& reference,
                                                 std::string& path, std::string& error)>;

struct ToolReferenceResolvers {
    ToolReferenceResolver source;
    ToolReferenceResolver workflow;
    ToolReferenceResolver workflow_script;
    ToolReferenceResolver skill;         // projectRoot unused
    ToolReferenceResolver skill_script;  // projectRoot unused
    // project root -> the folder its workflow scripts live in.
    std::function<std::string(const std::string& projectRoot)> workflows_folder;
};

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
    ToolReferenceResolvers reference_resolvers;
    // The application's own key and connection stores, which no tool may
    // read: the store files (their temporary and backup copies beside them
    // count too) and the folders kept whole (the key folder).
    std::vector<std::string> protected_store_files;
    std::vector<std::string> protected_store_folders;

    bool OwnerAlive() const {
        auto alive = owner_alive.lock();
        return alive && *alive;
    }
};
