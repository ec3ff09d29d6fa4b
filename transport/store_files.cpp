#include "transport/store_files.h"

#include <cerrno>
#include <ctime>

#include <Poco/Logger.h>

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/path_helpers.h"
#include "platform/durable_file_writer.h"
#include "platform/fs.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"
#include "transport/transport_log.h"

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
        if (!readable) return std::string();
        // Never replaces, so nothing that appeared meanwhile is overwritten.
        platform::DurableWriteOptions options;
        options.replace = false;
        platform::DurableFileWriter file(candidate, options);
        if (!file.Write(content.data(), content.size())) return std::string();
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

// The application state creates each store on first use, loads it once and
// reports a failed load; a store whose load failed is still usable in memory.
SecretsStore* AppState::GetSecretsStore() {
    if (m_secretsStore) return m_secretsStore.get();
    m_secretsStore = std::make_unique<SecretsStore>();
    if (!m_secretsStore->Load() && m_secretsStore->m_loadFailed && m_logger) {
        try {
            m_logger->warning("secrets.json failed to load (" + m_secretsStore->m_loadError +
                              "); saving API keys is blocked until it is fixed or reset from Connections.");
        } catch (...) {
        }
    }
    return m_secretsStore.get();
}

EndpointStore* AppState::GetEndpointStore() {
    if (m_endpointStore) return m_endpointStore.get();
    m_endpointStore = std::make_unique<EndpointStore>();
    if (!m_endpointStore->Load() && m_endpointStore->m_loadFailed && m_logger) {
        try {
            m_logger->warning("endpoints.json failed to load (" + m_endpointStore->m_loadError +
                              "); saving connections is blocked until it is fixed or reset from Connections.");
        } catch (...) {
        }
    }
    return m_endpointStore.get();
}
