#pragma once

// Service keys grouped by provider, kept in secrets.json in the user data
// folder. A key is a literal (protected at rest with the user's own key) or
// a reference to an environment variable. GUI thread only; no key value is
// ever written to a log, a message or a list row.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class ProtectionKey;
}

class SecretsStore {
public:
    struct SecretInfo {
        bool isEnvRef = false;
        std::string value;  // variable name of a reference, or the literal key
    };
    struct ListEntry {
        std::string provider;
        std::string key;
        bool isEnvRef = false;
        std::string display;  // "$env:NAME" or eight bullets, never the value
    };

    static std::string FilePath();
    // Folder of the per-user key file, used where no desktop keyring answers.
    static std::string KeyFolder();

    bool Load();
    bool Save();

    bool Describe(const std::string& provider, const std::string& key, SecretInfo& info) const;
    std::string Resolve(const std::string& provider, const std::string& key) const;
    void SetValue(const std::string& provider, const std::string& key, const std::string& value);
    void SetEnvReference(const std::string& provider, const std::string& key, const std::string& reference);
    void Remove(const std::string& provider, const std::string& key);
    std::vector<ListEntry> List() const;
    // Variables for a skill's child process: PROVIDER_KEY = value.
    std::vector<std::pair<std::string, std::string>> BuildEnvInjections() const;

    bool OnLoadFailure(const std::string& sentence);

    // provider -> key -> compact JSON text of the stored value
    std::map<std::string, std::map<std::string, std::string>> m_providers;
    bool m_loadFailed = false;
    std::string m_loadError;
    std::string m_backupPath;

private:
    // The protection key, looked up at the first protect or unprotect and
    // kept for the store's life, so a key saved now opens at once.
    platform::ProtectionKey& Protection();
    bool OpenProtected(const std::string& provider, const std::string& key, const std::string& blob,
                       std::string* plain);

    std::shared_ptr<platform::ProtectionKey> m_protection;
    const std::string* Find(const std::string& provider, const std::string& key) const;
};

std::string TrimAndUnquote(const std::string& text);
std::string ParseEnvReferenceText(const std::string& text);
std::string MakeInjectedEnvName(const std::string& text);
// Variables a stored key must never set in a child: loader, interpreter,
// shell, locale, proxy and trust settings, and our own.
bool IsProtectedEnvName(const std::string& name);
