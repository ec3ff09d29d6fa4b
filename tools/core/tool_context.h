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
    ToolReferenceResolver workflowScript;
    ToolReferenceResolver skill;        // projectRoot unused
    ToolReferenceResolver skillScript;  // projectRoot unused
    // project root -> the folder its workflow scripts live in.
    std::function<std::string(const std::string& projectRoot)> workflowsFolder;
};

struct ToolContext {
    // (provider, model query) -> status text; runs the connection setup on
    // the owner window, GUI thread only.
    std::function<std::string(const std::string&, const std::string&)> connectionSetup;
    std::string workingDir;
    int timeoutMs = 300000;
    int contextTokens = 8192;
    const void* owner = nullptr;
    std::weak_ptr<bool> ownerAlive;
    ChatHistory* history = nullptr;  // GUI thread only
    std::string projectId;
    std::string projectName;
    std::string projectRoot;
    std::string skillsFolder;
    std::vector<std::string> grantedWriteRoots;
    ToolReferenceResolvers referenceResolvers;
    // The application's own key and connection stores, which no tool may
    // read: the store files (their temporary and backup copies beside them
    // count too) and the folders kept whole (the key folder).
    std::vector<std::string> protectedStoreFiles;
    std::vector<std::string> protectedStoreFolders;

    bool OwnerAlive() const {
        auto alive = ownerAlive.lock();
        return alive && *alive;
    }
};
