/*
 * Supplies the file handling behind the key and connection stores: where a store file lives, how
 * it is written, and how an unloadable one is copied aside. The two open functions return a store
 * even when its load failed, so a caller gets a non-null pointer and learns of the failure from
 * m_loadFailed.
 */
#include "transport/store_files.h"

#include <cerrno>
#include <ctime>

#include <Poco/Logger.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "platform/durable_file_writer.h"
#include "platform/fs.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"
#include "transport/transport_log.h"

// Names are tried in turn until one is free: the first has only the time stamp, the next adds -1
// before .bak, and so on up to -99. If all 100 exist, the result is empty.
std::string BackupUnreadableFile(const std::string& path) {
    std::string content;
    const bool readable = platform::ReadWholeFile(path, content);
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int i = 0; i < 100; ++i) {
        std::string candidate = path + ".unreadable-" + stamp;
        if (i != 0) candidate += "-" + std::to_string(i);
        candidate += ".bak";
        if (platform::PathExists(candidate)) continue;
        // Checked before the writer is created, so an unreadable source never leaves an empty
        // backup behind.
        if (!readable) return std::string();
        // Never replaces, so nothing that appeared meanwhile is overwritten.
        platform::DurableWriteOptions options;
        options.replace = false;
        platform::DurableFileWriter file(candidate, options);
        if (!file.Write(content.data(), content.size())) return std::string();
        // A commit that reports failure still counts when Committed() says the copy is in place.
        if (!file.Commit() && !file.Committed()) return std::string();
        return candidate;
    }
    return std::string();
}

std::string StoreFilePath(const char* fileName) {
    const std::string folder = GetUserDataDir();
    if (!platform::IsDirectory(folder)) MakeUserDirs(folder);
    return JoinPath(folder, fileName);
}

bool WriteStoreFile(const std::string& path, const std::string& text) {
    std::string error;
    if (WriteFileAtomically(path, text, true, &error)) return true;
    TransportLogWarning("stores: " + error);
    return false;
}

// The application state opens each store on first use; a store whose load
// failed is still usable in memory.
std::shared_ptr<SecretsStore> OpenSecretsStore(Poco::Logger* logger) {
    auto store = std::make_shared<SecretsStore>();
    // A load that returns false without setting m_loadFailed is not logged.
    if (!store->Load() && store->m_loadFailed && logger) {
        try {
            logger->warning("secrets.json failed to load (" + store->m_loadError +
                            "); saving API keys is blocked until it is fixed or reset from Connections.");
        } catch (...) {
        }
    }
    return store;
}

std::shared_ptr<EndpointStore> OpenEndpointStore(Poco::Logger* logger) {
    auto store = std::make_shared<EndpointStore>();
    if (!store->Load() && store->m_loadFailed && logger) {
        try {
            logger->warning("endpoints.json failed to load (" + store->m_loadError +
                            "); saving connections is blocked until it is fixed or reset from Connections.");
        } catch (...) {
        }
    }
    return store;
}
