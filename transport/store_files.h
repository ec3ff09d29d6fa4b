#pragma once

// What the key store and the connection store share: reading a file whole,
// the durable write of a store file, and the backup copy kept of a file that
// could not be loaded (which is then never saved over until the user decides).

#include <memory>
#include <string>

namespace Poco {
class Logger;
}
class EndpointStore;
class SecretsStore;

// Copies `path` to path + ".unreadable-" + "%Y%m%d-%H%M%S" (+ "-N") + ".bak"
// without replacing anything (0600, since the file may hold keys). Returns
// the copy's path, or empty text when no copy could be made.
std::string BackupUnreadableFile(const std::string& path);

// The store's file in the user data folder, creating the folder (and its
// parents) when missing.
std::string StoreFilePath(const char* fileName);

// Durable replace of a store file: a failed write leaves the old file as it was.
bool WriteStoreFile(const std::string& path, const std::string& text);

// Create and load a store, logging a failed load (the parts AppState takes).
std::shared_ptr<SecretsStore> OpenSecretsStore(Poco::Logger* logger);
std::shared_ptr<EndpointStore> OpenEndpointStore(Poco::Logger* logger);
