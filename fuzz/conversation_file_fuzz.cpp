// The conversation file: whatever loads saves to a text that loads again and
// saves to the same text. The file's JSON goes through the conversation's
// own reader, which is instrumented; only the message objects it builds are
// POCO's.
#include <sys/mman.h>
#include <unistd.h>

#include "conversation/chat_history.h"
#include "conversation/conversation_file.h"
#include "fuzz/fuzz_support.h"

namespace {

struct MemoryFile {
    explicit MemoryFile(const char* name) : fd(memfd_create(name, MFD_CLOEXEC)) {
        if (fd < 0) fuzz::Broken("memfd_create");
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    void Write(const std::string& text) const {
        if (ftruncate(fd, 0) != 0 ||
            pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
            fuzz::Broken("writing the memory file");
    }
    int fd;
    std::string path;
};

// The saved text of the conversation in `file`, or false when it does not load.
bool LoadAndSave(const MemoryFile& file, std::string& saved) {
    ChatHistory history;
    std::vector<std::string> models;
    if (!history.LoadFromFile(file.path, models)) return false;
    ConversationSnapshot snapshot;
    if (!history.BuildSaveSnapshot(file.path, models, snapshot, false)) return false;
    saved = BuildConversationFileText(snapshot);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const MemoryFile first("conversation");
    static const MemoryFile second("reloaded");
    first.Write(std::string(reinterpret_cast<const char*>(data), size));
    std::string saved;
    if (!LoadAndSave(first, saved)) return 0;
    fuzz::Check(fuzz::IsValidUtf8(saved), "the saved file is valid UTF-8");
    second.Write(saved);
    std::string again;
    fuzz::Check(LoadAndSave(second, again), "a saved conversation loads again", saved);
    fuzz::Check(again == saved, "a save and reload gives identical text", saved + "\n---\n" + again);
    return 0;
}
