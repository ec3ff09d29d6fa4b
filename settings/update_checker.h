#pragma once

// Is a newer version published? One GET of "/version.json" from the update
// site over always-verified HTTPS, its members read into an UpdateInfo and
// its version compared with the installed one. Blocking and stateless: the
// about box runs it on a worker, and every check fetches afresh.

#include <atomic>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/Net/Context.h>

namespace UpdateChecker {

struct UpdateInfo {
    bool ok = false;
    bool updateAvailable = false;  // meaningful only when ok
    std::string version;
    std::string url;
    std::string notes;
    std::string installerUrl;
    std::string sha256;  // A-F lowered, nothing else changed
    std::string error;   // a sentence for the user when not ok
};

// Where the manifest lives: the "UpdateBaseUrl" setting, else the maker's
// address built into the program.
struct UpdateSite {
    std::string baseUrl;  // without trailing slashes
    std::string host;     // names the site in every message
    bool https = false;   // only an https address is ever asked
};

// The body cap, tested after every read.
inline constexpr size_t kMaxManifestBytes = 262144;

// Reads the setting; GUI thread (the configuration store is not for workers).
UpdateSite CurrentUpdateSite();
UpdateSite UpdateSiteFor(const std::string& baseUrl);
// The maker's home page: the site's address followed by "/".
std::string MakerSiteUrl(const UpdateSite& site);
std::string MakerSiteUrl();

// Starts the TLS library now. OpenSSL tears itself down at exit, in the
// reverse order of what registered for exit, so whatever is set up after this
// call (the about box's check threads) is joined before the library goes and
// a check still reading at exit never runs on a library already torn down.
void InitializeTlsLibrary();

// The TLS context of everything that talks to the update site and the
// installer hosts: the system CA bundle and host names always verified,
// whatever CORVANTIS_INSECURE_TLS does to the rest of the program. Throws
// when it cannot be built.
Poco::Net::Context::Ptr UpdateTlsContext();

// The whole check against the configured site.
UpdateInfo CheckForUpdate(const std::string& installedVersion);
// Against `site`; `stop`, when given, is read before each hop and after each
// read, and a raised one ends the check with `*stopped` set.
UpdateInfo CheckForUpdate(const std::string& installedVersion, const UpdateSite& site,
                          const std::atomic<bool>* stop, bool* stopped = nullptr);

// The HTTPS request: on true `body` holds the raw body, on false `error`
// the sentence.
bool FetchManifest(std::string& body, std::string& error);
bool FetchManifest(const UpdateSite& site, const std::atomic<bool>* stop, std::string& body,
                   std::string& error, bool* stopped = nullptr);

// A member as text: missing, null or not convertible gives ""; numbers and
// booleans give their text.
std::string ReadStringField(const Poco::JSON::Object::Ptr& object, const std::string& key);

// What CheckForUpdate makes of a fetched body: a byte-order mark dropped,
// the members read, the version compared; not ok with one sentence (naming
// `host` for a web page) otherwise.
UpdateInfo ReadManifest(std::string body, const std::string& host, const std::string& installedVersion);

// The numeric parts of a version as digit runs without leading zeros
// ("v1.2.03-rc.1" gives "1", "2", "3"; an empty part "0"); never empty.
std::vector<std::string> ParseVersion(std::string version);
// Whether `candidate` is newer than `current`, parts compared as numbers
// of any length; a release beats a pre-release of the same numbers. A
// strict order: never newer than itself, never both ways.
bool IsNewerVersion(const std::string& candidate, const std::string& current);

}  // namespace UpdateChecker
