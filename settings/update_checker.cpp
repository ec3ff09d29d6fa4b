/*
 * Checks for a newer program version by fetching version.json from the update site over https and
 * comparing its version with the installed one. CheckForUpdate runs the chain: the site comes from
 * the settings or the build, FetchManifest downloads the body, ReadManifest parses it, and
 * IsNewerVersion decides. Failures are returned as message text, and a raised stop flag ends the
 * download through a separate `stopped` result. The one lasting state is the TLS context, built on
 * first use under a mutex and shared by later checks.
 */
#include "settings/update_checker.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/URI.h>
#include <wx/fileconf.h>

#include "app/app_config.h"
#include "app/path_helpers.h"
#include "transport/https_hops.h"
#include "transport/tls_setup.h"

#ifndef CORVANTIS_UPDATE_BASE_URL
#error "CORVANTIS_UPDATE_BASE_URL comes from the build files"
#endif

namespace UpdateChecker {

namespace {

constexpr int kMaxManifestRedirects = 5;
constexpr int64_t kManifestTimeoutMs = 8000;
constexpr size_t kReadPiece = 65536;

}  // namespace

// The check's own context, built once: the system CA bundle, host names
// checked, whatever CORVANTIS_INSECURE_TLS did to the process-wide one.
Poco::Net::Context::Ptr UpdateTlsContext() {
    static std::mutex mutex;
    static Poco::Net::Context::Ptr context;
    std::lock_guard<std::mutex> lock(mutex);
    if (context) return context;
    // The TLS library has to be initialised before a context is created.
    InitializeTlsLibrary();
    using Poco::Net::Context;
    Context::Ptr built =
        new Context(Context::TLS_CLIENT_USE, "", Context::VERIFY_RELAXED, 9, false, kTlsCipherList);
    // Connections below TLS 1.2 are refused.
    built->requireMinimumProtocol(Context::PROTO_TLSV1_2);
    LoadSystemRootCertificates(built);
    SSL_CTX* native = built->sslContext();
    SSL_CTX_set_default_verify_dir(native);  // SSL_CERT_DIR, or the system's folder
    // OpenSSL's own verdict, with no callback: POCO's would ask the
    // process-wide certificate handler, which accepts anything when
    // verification is switched off for the rest of the program.
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
    // Stored only once fully set up: if a step above throws, the static stays null and the next
    // call builds again.
    context = built;
    return context;
}

namespace {

std::string ExceptionText(const std::exception& e) {
    // POCO's what() gives only the exception's class name; displayText adds the message.
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&e)) return poco->displayText();
    return e.what();
}

bool StopRaised(const std::atomic<bool>* stop) {
    // A null flag means the caller cannot cancel.
    return stop && stop->load();
}

}  // namespace

void InitializeTlsLibrary() {
    Poco::Net::initializeSSL();
}

UpdateSite UpdateSiteFor(const std::string& baseUrl) {
    UpdateSite site;
    site.baseUrl = TrimCopy(baseUrl);
    while (!site.baseUrl.empty() && site.baseUrl.back() == '/') site.baseUrl.pop_back();
    try {
        // Text that does not parse as a URI throws and leaves `https` false, which FetchManifest
        // turns into an error.
        const Poco::URI uri(site.baseUrl);
        site.host = uri.getHost();
        site.https = ToLowerCopy(uri.getScheme()) == "https" && !site.host.empty();
    } catch (...) {
        site.https = false;
    }
    return site;
}

UpdateSite CurrentUpdateSite() {
    std::string base;
    if (std::unique_ptr<wxFileConfig> config = OpenConfig()) {
        wxString value;
        if (config->Read("UpdateBaseUrl", &value)) base = TrimCopy(WxToUtf8(value));
    }
    // A missing configuration, a missing key and a value of only white space all fall back to the
    // built-in address.
    if (base.empty()) base = CORVANTIS_UPDATE_BASE_URL;
    return UpdateSiteFor(base);
}

std::string MakerSiteUrl(const UpdateSite& site) {
    // UpdateSiteFor removed trailing slashes, so exactly one follows here.
    return site.baseUrl + "/";
}

std::string MakerSiteUrl() {
    return MakerSiteUrl(CurrentUpdateSite());
}

bool FetchManifest(std::string& body, std::string& error) {
    return FetchManifest(CurrentUpdateSite(), nullptr, body, error);
}

bool FetchManifest(const UpdateSite& site, const std::atomic<bool>* stop, std::string& body,
                   std::string& error, bool* stopped) {
    body.clear();
    error.clear();
    if (stopped) *stopped = false;
    // Reports a raised flag to the caller and drops partial data. `error` stays empty on this
    // path, so `stopped` is what tells a cancelled check from a failed one.
    auto stopNow = [&] {
        if (!StopRaised(stop)) return false;
        if (stopped) *stopped = true;
        body.clear();
        return true;
    };
    // Refused before any connection is opened.
    if (!site.https) {
        error = "Could not connect to " + site.host + ".";
        return false;
    }
    HopOptions options;
    try {
        options.context = UpdateTlsContext();
    } catch (...) {
        error = "Could not initialize networking.";
        return false;
    }
    options.maxRedirects = kMaxManifestRedirects;
    options.timeouts = ClientSessionTimeouts{kManifestTimeoutMs, kManifestTimeoutMs, kManifestTimeoutMs};
    options.userAgent = "Corvantis-UpdateCheck";
    // Captures the pointer, not the flag's value, so a stop raised during the hops is noticed. The
    // flag must outlive this call.
    options.cancelled = [stop] { return StopRaised(stop); };

    HopChain chain;
    HopEnd end = HopEnd::Final;
    try {
        end = RunHttpsHops(site.baseUrl + "/version.json", options, chain);
    } catch (const Poco::Net::MessageException&) {
        // A head that does not parse as a status line.
        error = chain.step == HopStep::Receive ? "Could not read the update response status."
                                               : "Could not reach " + site.host + " (no connection?).";
        return false;
    } catch (...) {
        // The chain lives outside the try block, so its step still shows how far the request had
        // got when the exception came.
        switch (chain.step) {
            case HopStep::Open:
                error = "Could not build the update request.";
                break;
            case HopStep::Connect:
            case HopStep::Send:
                error = "Could not reach " + site.host + " (no connection?).";
                break;
            case HopStep::Receive:
                error = "No response from " + site.host + ".";
                break;
        }
        return false;
    }
    if (end == HopEnd::Cancelled) {
        stopNow();
        return false;
    }
    // No response counts as status 0 and is reported as a failure below.
    const int status = chain.response ? static_cast<int>(chain.response->getStatus()) : 0;
    // A redirect not followed (a sixth, or away from https) ends as its status.
    if (end != HopEnd::Final || status != 200) {
        error = "Update manifest returned HTTP " + std::to_string(status) + ".";
        return false;
    }

    // What has arrived is taken piece by piece, so the cap and the stop flag
    // are looked at after every read rather than after a full buffer.
    std::streambuf* stream = chain.body ? chain.body->rdbuf() : nullptr;
    try {
        while (stream) {
            if (stopNow()) return false;
            // Peeks without consuming: it waits until at least one byte is buffered or the stream
            // ends, which makes the in_avail that follows meaningful.
            if (stream->sgetc() == std::char_traits<char>::eof()) break;
            // in_avail may report 0 or -1; one byte is then requested, so the loop still moves
            // forward.
            const std::streamsize ready = std::max<std::streamsize>(stream->in_avail(), 1);
            const size_t take = std::min(static_cast<size_t>(ready), kReadPiece);
            const size_t at = body.size();
            body.resize(at + take);
            const std::streamsize got = stream->sgetn(body.data() + at, static_cast<std::streamsize>(take));
            // Cuts the buffer back to what was really read. With 1000 bytes held, 500 requested
            // and 300 received, the size goes from 1500 to 1300.
            body.resize(at + static_cast<size_t>(std::max<std::streamsize>(got, 0)));
            // Checked after each piece, so the body passes the limit by at most one piece before
            // it is dropped. A body of exactly the limit is accepted.
            if (body.size() > kMaxManifestBytes) {
                body.clear();
                error = "Update manifest is unexpectedly large.";
                return false;
            }
        }
    } catch (...) {
        body.clear();
        error = "Failed while reading the update manifest.";
        return false;
    }
    // A stop raised during the last read still discards the finished body.
    if (stopNow()) return false;
    return true;
}

std::string ReadStringField(const Poco::JSON::Object::Ptr& object, const std::string& key) {
    try {
        // A missing key, a null and a value that cannot be converted all give an empty string, so
        // optional fields need no handling by the caller. A number is converted to its text.
        if (!object || !object->has(key)) return std::string();
        const Poco::Dynamic::Var value = object->get(key);
        if (value.isEmpty()) return std::string();
        return value.convert<std::string>();
    } catch (...) {
        return std::string();
    }
}

UpdateInfo CheckForUpdate(const std::string& installedVersion) {
    return CheckForUpdate(installedVersion, CurrentUpdateSite(), nullptr);
}

UpdateInfo CheckForUpdate(const std::string& installedVersion, const UpdateSite& site,
                          const std::atomic<bool>* stop, bool* stopped) {
    UpdateInfo info;
    std::string body;
    // FetchManifest has written its message straight into info.error, which may be empty after a
    // stop.
    if (!FetchManifest(site, stop, body, info.error, stopped)) return info;
    return ReadManifest(std::move(body), site.host, installedVersion);
}

UpdateInfo ReadManifest(std::string body, const std::string& host, const std::string& installedVersion) {
    UpdateInfo info;
    // Removes a UTF-8 byte order mark, which would otherwise hide the first real character from
    // the checks below.
    if (body.size() >= 3 && static_cast<unsigned char>(body[0]) == 0xEF &&
        static_cast<unsigned char>(body[1]) == 0xBB && static_cast<unsigned char>(body[2]) == 0xBF)
        body.erase(0, 3);
    const size_t first = body.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        info.error = "Update manifest was empty.";
        return info;
    }
    // JSON cannot start with '<', so a server's HTML page gets a clearer message than a parser
    // error.
    if (body[first] == '<') {
        info.error =
            host +
            "/version.json returned a web page, not JSON (is version.json deployed at the site root?).";
        return info;
    }
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var root = parser.parse(body);
        // A root that is not an object, such as an array, throws here and ends in the handlers
        // below.
        const Poco::JSON::Object::Ptr object = root.extract<Poco::JSON::Object::Ptr>();
        // Shown in the box as they come: repaired where the bytes are not UTF-8.
        info.version = RepairUtf8(ReadStringField(object, "version"));
        info.url = RepairUtf8(ReadStringField(object, "url"));
        info.notes = RepairUtf8(ReadStringField(object, "notes"));
        info.installerUrl = RepairUtf8(ReadStringField(object, "installer_url"));
        info.sha256 = RepairUtf8(ReadStringField(object, "sha256"));
        // Brings the hex digits to lower case, so the value has one spelling whatever the manifest
        // used; other characters stay as they are.
        for (char& c : info.sha256)
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    } catch (const std::exception& e) {
        // Starts over, so no field read before the exception is returned beside the error.
        info = UpdateInfo();
        info.error = "Could not parse update manifest: " + RepairUtf8(ExceptionText(e));
        return info;
    } catch (...) {
        info = UpdateInfo();
        info.error = "Could not parse update manifest.";
        return info;
    }
    if (info.version.empty()) {
        info.error = "Update manifest is missing a version field.";
        return info;
    }
    // Reached only with a parsed manifest and a version; the other fields may be empty.
    info.ok = true;
    info.updateAvailable = IsNewerVersion(info.version, installedVersion);
    return info;
}

// Splits a version into number texts without leading zeros: "v1.02.0-beta" loses the "v" and
// "-beta" and gives "1", "2", "0". An empty text gives a single "0", so the result has at least
// one part.
std::vector<std::string> ParseVersion(std::string version) {
    if (!version.empty() && (version[0] == 'v' || version[0] == 'V')) version.erase(0, 1);
    const size_t suffix = version.find_first_of("-+");
    if (suffix != std::string::npos) version.erase(suffix);
    // Digit runs stay text: a part of any length compares without overflow.
    std::vector<std::string> parts;
    std::string digits;
    auto close = [&] {
        const size_t first = digits.find_first_not_of('0');
        // An empty part, as between two dots, and a part of only zeros both become "0".
        parts.push_back(first == std::string::npos ? std::string("0") : digits.substr(first));
        digits.clear();
    };
    for (char c : version) {
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c == '.')
            close();
    }
    // The last part has no dot after it and is closed here.
    close();
    return parts;
}

bool IsNewerVersion(const std::string& candidate, const std::string& current) {
    const std::vector<std::string> a = ParseVersion(candidate);
    const std::vector<std::string> b = ParseVersion(current);
    // The shorter version is padded with "0", which makes "1.2" equal to "1.2.0".
    const size_t length = std::max(a.size(), b.size());
    static const std::string kZero = "0";
    for (size_t i = 0; i < length; ++i) {
        const std::string& x = i < a.size() ? a[i] : kZero;
        const std::string& y = i < b.size() ? b[i] : kZero;
        // Without leading zeros the longer run is the greater number.
        if (x.size() != y.size()) return x.size() > y.size();
        // With equal lengths, text order is number order. "1.10" beats "1.9" one line earlier,
        // because "10" is longer than "9".
        if (x != y) return x > y;
    }
    // With equal numbers, only the step from a hyphenated version to a plain one counts as newer:
    // "1.2.0" over "1.2.0-beta". Two hyphenated versions of the same number, such as "-beta1" and
    // "-beta2", count as equal.
    return candidate.find('-') == std::string::npos && !current.empty() &&
           current.find('-') != std::string::npos;
}

}  // namespace UpdateChecker
