/*
 * Ties each conversation file to a folder of its own. A path is reduced to a stem, the stem to an
 * id, and the id is looked up in a process-wide cache filled by scanning Chats and then Workflows.
 * A conversation without a folder gets a provisional name, which GetOrCreateConversationFolder
 * later turns into a directory. MigrateChatFolders moves chat_ folders from Workflows to Chats and
 * empties the cache; ResolveStoredToolCwd then redirects paths saved under the old place. One
 * mutex guards the cache.
 */
#include "app/conversation_folders.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <unistd.h>
#include <unordered_map>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/UUIDGenerator.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "platform/fs.h"

namespace {

constexpr const char* kUnsavedStem = "chat_unsaved";
// Indexed by the second byte of a UTF-8 pair that starts with 0xC3, minus 0x80: "é" is C3 A9,
// index 41, which gives 'e'. It must keep 64 entries.
constexpr const char* kTransliteration = "AAAAAAACEEEEIIIIDNOOOOO-OUUUUYTsaaaaaaaceeeeiiiidnooooo-ouuuuyty";
constexpr size_t kSlugMax = 40;
// A dash before this position is no cut point, as it would leave too little of the title.
constexpr size_t kSlugMinCut = 20;

struct ConversationFolderEntry {
    std::string folder;
    // True while the name has only been handed out; a folder found on disk or a create call
    // replaces such an entry.
    bool provisional = false;
};

struct ConversationFolderCache {
    std::unordered_map<std::string, ConversationFolderEntry> m_entries;
    bool initialized = false;
};

// Both live until exit: lookups may still run while static objects are torn down.
ConversationFolderCache& Cache() {
    static ConversationFolderCache* cache = new ConversationFolderCache();
    return *cache;
}

// Not recursive: the public functions lock it, so a helper that runs under it must not call one of
// those.
std::mutex& ConversationFolderMutex() {
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexId8(const std::string& text) {
    if (text.size() != 8) return false;
    for (char c : text)
        if (!IsHex(c)) return false;
    return true;
}

bool IsUuidText(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dashPos = i == 8 || i == 13 || i == 18 || i == 23;
        if (dashPos ? text[i] != '-' : !IsHex(text[i])) return false;
    }
    return true;
}

std::string WorkflowsDir() {
    return JoinPath(GetUserRootDir(), "Workflows");
}

std::string FormatLocalDate(std::time_t t) {
    std::tm local{};
    if (!::localtime_r(&t, &local)) return std::string();
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d", &local) == 0) return std::string();
    return buf;
}

// Visible subfolder names, in the order the file system lists them.
bool ListSubfolders(const std::string& folder, std::vector<std::string>* names) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code typeEc;
        if (!it->is_directory(typeEc)) continue;
        names->push_back(name);
    }
    // Only a folder that cannot be opened gives false; a walk that breaks off midway returns the
    // names read so far.
    return true;
}

// The helpers below run with the folder mutex held.

void IndexConversationFolders(const std::string& folder) {
    std::vector<std::string> names;
    if (!ListSubfolders(folder, &names)) return;
    ConversationFolderCache& cache = Cache();
    for (const std::string& name : names) {
        const std::string id = ConversationIdFromFolderName(name);
        if (id.empty()) continue;
        auto it = cache.m_entries.find(id);
        // The first settled entry for an id wins, so a rescan changes no known folder; a
        // provisional one gives way to the folder found on disk.
        if (it != cache.m_entries.end() && !it->second.provisional) continue;
        cache.m_entries[id] = {JoinPath(folder, name), false};
    }
}

// Chats is indexed first, so it wins when both roots hold a folder for the same id.
void InitConversationFolderRoots() {
    IndexConversationFolders(GetChatsDir());
    IndexConversationFolders(WorkflowsDir());
    Cache().initialized = true;
}

// Tries the cache, then a plainly named Workflows folder, then a fresh scan. The result may be
// provisional, or null when nothing matches. It points into the map, so copy what you need before
// releasing the mutex.
const ConversationFolderEntry* FindConversationFolder(const std::string& stem, const std::string& id) {
    ConversationFolderCache& cache = Cache();
    if (!cache.initialized) InitConversationFolderRoots();
    auto it = cache.m_entries.find(id);
    if (it != cache.m_entries.end()) return &it->second;

    // A folder named just like the stem, say "notes", carries no id in its name and the scan
    // passes over it, so it has to be looked up by name.
    if (ConversationIdFromFolderName(stem).empty()) {
        const std::string named = JoinPath(WorkflowsDir(), stem);
        if (platform::IsDirectory(named)) {
            ConversationFolderEntry& entry = cache.m_entries[id];
            entry = {named, false};
            return &entry;
        }
    }

    // Picks up folders that appeared after the last scan. Each miss costs this rescan, until the
    // caller stores an entry for the id.
    InitConversationFolderRoots();
    it = cache.m_entries.find(id);
    return it == cache.m_entries.end() ? nullptr : &it->second;
}

}  // namespace

// 32-bit FNV-1a over the lower-cased text, so stems that differ only in ASCII case share an id:
// "a" and "A" both give "e40c292c".
std::string HashConversationId(const std::string& text) {
    uint32_t hash = 0x811C9DC5u;
    for (unsigned char c : ToLowerCopy(text)) {
        hash ^= c;
        hash *= 0x01000193u;
    }
    char buf[9];
    // Zero padding keeps the id at eight digits, the length IsHexId8 demands when the id is read
    // back from a folder name.
    std::snprintf(buf, sizeof buf, "%08x", hash);
    return buf;
}

// "chat_1A2B3C4D" gives "1a2b3c4d"; a stem without a hex or UUID id, such as "notes", is hashed
// instead.
std::string ConversationIdFromStem(const std::string& stem) {
    if (StartsWithNoCase(stem, "chat_")) {
        const std::string rest = stem.substr(5);
        if (IsHexId8(rest) || IsUuidText(rest)) return ToLowerCopy(rest);
    }
    return HashConversationId(stem);
}

std::string ConversationFileStem(const std::string& conversationFilePath) {
    const size_t sep = conversationFilePath.rfind('/');
    const std::string name =
        sep == std::string::npos ? conversationFilePath : conversationFilePath.substr(sep + 1);
    const std::string stem = SplitFileExtension(name).first;
    return stem.empty() ? std::string(kUnsavedStem) : stem;
}

// Only picks a name and creates no file, so the name is not reserved. After ten taken short names
// it falls back to the full UUID, which is not checked against the disk.
std::string NewConversationFilePath() {
    const std::string folder = GetConversationsDir();
    Poco::UUIDGenerator& generator = Poco::UUIDGenerator::defaultGenerator();
    std::string uuid;
    for (int attempt = 0; attempt < 10; ++attempt) {
        uuid = ToLowerCopy(generator.createRandom().toString());
        const std::string path = JoinPath(folder, "chat_" + uuid.substr(0, 8) + ".json");
        if (!platform::PathExists(path)) return path;
    }
    return JoinPath(folder, "chat_" + ToLowerCopy(generator.createRandom().toString()) + ".json");
}

// Tests the shape only, not the calendar. At least 11 characters are needed, which also keeps
// name[10] in range.
bool IsDatedFolderName(const std::string& name) {
    if (name.size() <= 10) return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!IsDigit(name[i])) return false;
    return name[4] == '-' && name[7] == '-' && name[10] == '_';
}

std::string ConversationIdFromFolderName(const std::string& name) {
    if (IsDatedFolderName(name)) {
        // Neither slug nor id contains an underscore, so the last one stands before the id:
        // "2024-05-06_my-title_1a2b3c4d" gives "1a2b3c4d", with or without the slug.
        const std::string tail = name.substr(name.rfind('_') + 1);
        if (IsHexId8(tail) || IsUuidText(tail)) return ToLowerCopy(tail);
        return std::string();
    }
    // In this form whatever follows the prefix is the id, with no hex test.
    if (StartsWithNoCase(name, "chat_") && name.size() > 5) return ToLowerCopy(name.substr(5));
    return std::string();
}

// "Crème brûlée: v2" becomes "creme-brulee-v2". The result is empty for the placeholder title and
// for one without a usable letter or digit.
std::string TitleSlug(const std::string& title) {
    if (ToLowerCopy(title) == "untitled conversation") return std::string();

    std::string text;
    text.reserve(title.size());
    for (size_t i = 0; i < title.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(title[i]);
        if (c == 0xC3 && i + 1 < title.size()) {
            const unsigned char next = static_cast<unsigned char>(title[i + 1]);
            if (next >= 0x80 && next <= 0xBF) {
                text += kTransliteration[next - 0x80];
                ++i;
                continue;
            }
        }
        text += static_cast<char>(c);
    }

    std::string slug;
    // Set by any other character and written only before the next kept one, so runs collapse to
    // one dash and none stands at either end.
    bool pendingSeparator = false;
    for (char raw : text) {
        const char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
        if ((c >= 'a' && c <= 'z') || IsDigit(c)) {
            if (pendingSeparator && !slug.empty()) slug += '-';
            pendingSeparator = false;
            slug += c;
        } else {
            pendingSeparator = true;
        }
    }

    if (slug.size() > kSlugMax) {
        // Cuts at the last dash up to position 40 if it is at 20 or later: a dash at 33 leaves 33
        // characters, while a last dash at 12 is ignored and the slug is cut to 40.
        const size_t dash = slug.rfind('-', kSlugMax);
        slug.resize(dash != std::string::npos && dash >= kSlugMinCut ? dash : kSlugMax);
        while (!slug.empty() && slug.back() == '-') slug.pop_back();
    }
    return slug;
}

std::string MakeConversationFolderName(const std::string& date, const std::string& title,
                                       const std::string& id) {
    const std::string slug = TitleSlug(title);
    return slug.empty() ? date + "_" + id : date + "_" + slug + "_" + id;
}

std::string TodayDateString() {
    return FormatLocalDate(std::time(nullptr));
}

std::string GetChatsDir() {
    const std::string dir = JoinPath(GetUserRootDir(), "Chats");
    if (!platform::IsDirectory(dir)) MakeUserDirs(dir);
    return dir;
}

void ClearConversationFolderCache() {
    std::lock_guard<std::mutex> lock(ConversationFolderMutex());
    Cache().m_entries.clear();
    Cache().initialized = false;
}

std::string GetConversationFolder(const std::string& conversationFilePath) {
    // Without a file path there is no conversation of its own to store for:
    // handing out the shared "chat_unsaved" folder would mix two windows.
    if (conversationFilePath.empty()) return std::string();
    const std::string stem = ConversationFileStem(conversationFilePath);
    const std::string id = ConversationIdFromStem(stem);

    std::lock_guard<std::mutex> lock(ConversationFolderMutex());
    if (const ConversationFolderEntry* found = FindConversationFolder(stem, id)) return found->folder;
    const std::string folder = JoinPath(GetChatsDir(), MakeConversationFolderName(TodayDateString(), "", id));
    // Remembering the name keeps later calls on the same folder even when the date changes in
    // between.
    Cache().m_entries[id] = {folder, true};
    return folder;
}

bool GetOrCreateConversationFolder(const std::string& conversationFilePath, const std::string& title) {
    if (conversationFilePath.empty()) return false;
    const std::string stem = ConversationFileStem(conversationFilePath);
    const std::string id = ConversationIdFromStem(stem);

    std::string folder;
    {
        std::lock_guard<std::mutex> lock(ConversationFolderMutex());
        ConversationFolderCache& cache = Cache();
        const ConversationFolderEntry* found = FindConversationFolder(stem, id);
        // A provisional name not yet on disk is dropped for one with the title. If its directory
        // already exists, it is kept, so files stored there stay with the conversation.
        if (found && (!found->provisional || platform::IsDirectory(found->folder))) {
            folder = found->folder;
        } else {
            folder = JoinPath(GetChatsDir(), MakeConversationFolderName(TodayDateString(), title, id));
        }
        // Settled before the directory is made, which happens outside the lock. If creation fails,
        // the next call tries this same folder again.
        cache.m_entries[id] = {folder, false};
    }
    return MakeUserDirs(folder) || platform::IsDirectory(folder);
}

// Drops the cache entry only; a folder still on disk can be found again by the next lookup.
void ForgetConversationFolder(const std::string& conversationFilePath) {
    if (conversationFilePath.empty()) return;
    const std::string id = ConversationIdFromStem(ConversationFileStem(conversationFilePath));
    std::lock_guard<std::mutex> lock(ConversationFolderMutex());
    Cache().m_entries.erase(id);
}

// Turns "ROOT/Workflows/chat_1a2b3c4d/src" into "ROOT/Chats/2024-05-06_title_1a2b3c4d/src" once
// the folder has moved. A path outside Workflows, without an id or without a settled folder comes
// back unchanged.
std::string ResolveStoredToolCwd(const std::string& storedCwd) {
    if (storedCwd.empty()) return storedCwd;
    const std::string workflows = WorkflowsDir();
    const std::string prefixKey = PathKey(workflows + "/");
    const std::string valueKey = PathKey(storedCwd);
    if (valueKey.compare(0, prefixKey.size(), prefixKey) != 0) return storedCwd;

    // These offsets index the raw path although the prefix was compared through PathKey, so both
    // forms of the prefix must have the same length.
    const size_t start = workflows.size() + 1;
    size_t end = storedCwd.find('/', start);
    if (end == std::string::npos) end = storedCwd.size();
    const std::string component = storedCwd.substr(start, end - start);
    if (component.empty()) return storedCwd;
    const std::string id = ConversationIdFromFolderName(component);
    if (id.empty()) return storedCwd;

    std::string folder;
    {
        std::lock_guard<std::mutex> lock(ConversationFolderMutex());
        const ConversationFolderEntry* found = FindConversationFolder(component, id);
        if (!found || found->provisional) return storedCwd;
        folder = found->folder;
    }
    if (PathKey(folder) == PathKey(JoinPath(workflows, component))) return storedCwd;
    // The tail starts with its slash, or is empty when the path ended at the folder itself.
    return folder + storedCwd.substr(end);
}

// The title comes from the conversation file, then from _title.txt; the date from created_at, then
// the folder's birth time, then today.
std::pair<std::string, std::string> ReadLegacyChatFolderInfo(const std::string& legacyFolder,
                                                             const std::string& name) {
    std::string title;
    std::string date;

    const std::string conversationFile = JoinPath(GetConversationsDir(), name + ".json");
    if (platform::IsRegularFile(conversationFile)) {
        // A title read before something throws is kept, and only the date then falls back.
        try {
            std::ifstream in(conversationFile, std::ios::binary);
            Poco::JSON::Parser parser;
            Poco::Dynamic::Var root = parser.parse(in);
            if (root.type() == typeid(Poco::JSON::Object::Ptr)) {
                Poco::JSON::Object::Ptr object = root.extract<Poco::JSON::Object::Ptr>();
                if (object->has("title") && !object->isNull("title"))
                    title = object->get("title").convert<std::string>();
                if (object->has("created_at") && !object->isNull("created_at")) {
                    const std::string created = object->get("created_at").convert<std::string>();
                    // The added underscore completes the 11 characters the test needs:
                    // "2024-05-06T10:00" is checked as "2024-05-06_".
                    if (created.size() >= 10 && IsDatedFolderName(created.substr(0, 10) + "_"))
                        date = created.substr(0, 10);
                }
            }
        } catch (...) {
            // An unreadable file falls back to the title file and the folder's date.
        }
    }

    if (title.empty()) {
        std::ifstream in(JoinPath(legacyFolder, "_title.txt"), std::ios::binary);
        std::string line;
        if (in && std::getline(in, line)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
            title = line;
        }
    }

    if (date.empty()) {
        std::time_t born = 0;
        if (platform::GetBirthTime(legacyFolder, &born) && born > 0) date = FormatLocalDate(born);
        if (date.empty()) date = TodayDateString();
    }
    return {title, date};
}

ChatFolderMigrationResult MigrateChatFolders() {
    ChatFolderMigrationResult result;
    const std::string workflows = WorkflowsDir();
    if (!platform::IsDirectory(workflows)) return result;

    const std::string chats = GetChatsDir();
    std::vector<std::string> names;
    // All names are collected before the first rename, so the moves cannot disturb the directory
    // walk.
    if (!ListSubfolders(workflows, &names)) return result;

    for (const std::string& name : names) {
        // Dated names also yield an id, so the prefix is tested first; such folders stay in
        // Workflows, where lookups still find them.
        if (!StartsWithNoCase(name, "chat_")) continue;
        const std::string id = ConversationIdFromFolderName(name);
        if (id.empty()) continue;
        const std::string source = JoinPath(workflows, name);
        const auto [title, date] = ReadLegacyChatFolderInfo(source, name);
        const std::string target = JoinPath(chats, MakeConversationFolderName(date, title, id));
        // An existing target is left alone and the source stays where it is.
        if (platform::PathExists(target)) {
            ++result.skipped;
            continue;
        }
        if (platform::RenameNoReplace(source, target)) {
            ++result.moved;
        } else {
            ++result.failed;
            result.failedPaths.push_back(source);
        }
    }

    // rmdir removes the folder only when it holds nothing at all.
    ::rmdir(workflows.c_str());
    // Must follow the moves, since cached entries may still name the old places.
    ClearConversationFolderCache();
    return result;
}
