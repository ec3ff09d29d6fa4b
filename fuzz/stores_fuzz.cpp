// The connection and key stores: the input as endpoints.json and as
// secrets.json; whatever loads saves, loads again and keeps what it held.
// Both files go through POCO's JSON parser, which is not instrumented; the
// stores' own table tests hold the values at the edges.
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "platform/fs.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"

namespace {

void WriteInput(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fuzz::Broken("opening the store file", path);
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) fuzz::Broken("writing the store file");
    std::fclose(f);
}

std::string ReadBack(const std::string& path) {
    std::string text;
    if (!platform::ReadWholeFile(path, text)) fuzz::Broken("reading the saved store", path);
    return text;
}

// A file that fails to load is kept as it was, and its backup holds it
// byte for byte; the backup is removed so the folder does not fill up.
template <class Store>
bool FailedLoadKeepsTheFile(Store& store, const std::string& path, const std::string& input) {
    if (store.Load() && !store.m_loadFailed) return false;
    fuzz::Check(store.m_loadFailed, "a load that fails says so");
    fuzz::Check(!store.Save(), "a store that failed to load is never saved over");
    fuzz::Check(ReadBack(path) == input, "the unreadable file stays as it was");
    if (!store.m_backupPath.empty()) {
        fuzz::Check(ReadBack(store.m_backupPath) == input, "the backup holds the unreadable file");
        ::unlink(store.m_backupPath.c_str());
    }
    return true;
}

void CheckEndpoints(const std::string& input) {
    const std::string path = EndpointStore::FilePath();
    WriteInput(path, input);
    EndpointStore first;
    if (FailedLoadKeepsTheFile(first, path, input)) return;
    fuzz::Check(first.Save(), "a loaded connection store saves");
    const std::string saved = ReadBack(path);
    EndpointStore second;
    fuzz::Check(second.Load() && !second.m_loadFailed, "a saved connection store loads", saved);
    fuzz::Check(second.Save(), "a reloaded connection store saves");
    fuzz::Check(ReadBack(path) == saved, "a save and reload gives identical text", saved);
}

std::string Describe(const SecretsStore& store) {
    std::string out;
    for (const SecretsStore::ListEntry& e : store.List())
        out += e.provider + "\x1f" + e.key + "\x1f" + (e.isEnvRef ? "env" : "lit") + "\x1f" + e.display +
               "\x1f" + store.Resolve(e.provider, e.key) + "\n";
    return out;
}

void CheckSecrets(const std::string& input) {
    const std::string path = SecretsStore::FilePath();
    WriteInput(path, input);
    SecretsStore first;
    if (FailedLoadKeepsTheFile(first, path, input)) return;
    const std::string held = Describe(first);
    fuzz::Check(first.Save(), "a loaded key store saves");
    SecretsStore second;
    fuzz::Check(second.Load() && !second.m_loadFailed, "a saved key store loads", ReadBack(path));
    fuzz::Check(Describe(second) == held, "a save and reload keeps every key", held);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_ALL, "C");
    // The stores find their folder through the toolkit's paths: a console
    // application object, never destroyed, gives them one.
    static wxInitializer* init = new wxInitializer;
    if (!init->IsOk()) fuzz::Broken("toolkit initialisation");
    wxLog::SetLogLevel(wxLOG_Error);
    wxAppConsole::GetInstance()->SetAppName("Corvantis");
    const char* data = std::getenv("XDG_DATA_HOME");
    if (!data || data[0] != '/') fuzz::Broken("XDG_DATA_HOME must name a throwaway folder");
    platform::MakeDirs(std::string(data) + "/Corvantis", 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    CheckEndpoints(input);
    CheckSecrets(input);
    return 0;
}
