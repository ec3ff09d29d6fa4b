/*
 * Keeps provider secrets in memory as a map from provider and key to a piece of JSON text, which
 * is a quoted string for a literal or an object for an environment reference. Load opens the
 * protected literals from secrets.json and Save protects every literal again before writing.
 * Setters and Remove change only the map, so Save must follow for a change to last. Lookups parse
 * the stored text on each call, and BuildEnvInjections turns the resolved values into environment
 * variables. After a failed Load the map is empty and Save refuses to run until a later Load
 * succeeds.
 */
#include "transport/secrets_store.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <wx/log.h>

#include "app/app_folders.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "platform/fs.h"
#include "platform/secret_protect.h"
#include "transport/store_files.h"
#include "transport/transport_log.h"

namespace {

using Poco::Dynamic::Var;
using Poco::JSON::Object;

// These member names are part of the file format. If one changed, entries in existing files would
// no longer be recognised and would load as ordinary JSON objects.
const char* const kProtectedMember = "$dpapi";
const char* const kEnvMember = "$env";
// The same eight bullets stand for any value, so a listing shows neither its text nor its length.
const char* const kBullets =
    GLYPH_BULLET GLYPH_BULLET GLYPH_BULLET GLYPH_BULLET GLYPH_BULLET GLYPH_BULLET GLYPH_BULLET GLYPH_BULLET;

// Returns a string without its JSON quotes, where CompactText keeps them: the JSON string "abc"
// gives abc here and "abc" with quotes there.
std::string TextOf(const Var& value) {
    if (value.isEmpty()) return "null";
    if (value.isString()) return value.extract<std::string>();
    return StringifyJsonCompact(value);
}

std::string CompactText(const Var& value) {
    if (value.isEmpty()) return "null";
    return StringifyJsonCompact(value);
}

// Any JSON value, a bare string or number included (the reader itself only
// takes objects and arrays at the top).
bool ParseJsonValue(const std::string& text, Var* value) {
    try {
        Poco::JSON::Parser parser;
        // The brackets let the parser accept a bare value. They would also let "1,2" or empty text
        // through, as two elements or none, which the size check below rejects.
        Var wrapped = parser.parse("[" + text + "]");
        if (wrapped.type() != typeid(Poco::JSON::Array::Ptr)) return false;
        Poco::JSON::Array::Ptr array = wrapped.extract<Poco::JSON::Array::Ptr>();
        if (array->size() != 1) return false;
        *value = array->get(0);
        return true;
    } catch (...) {
        return false;
    }
}

// The quote test is a cheap filter and the parse decides. The text "a","b" begins and ends with
// quotes but parses to two elements, so it is not a stored string.
bool ParseStoredString(const std::string& stored, std::string* out) {
    if (stored.size() < 2 || stored.front() != '"' || stored.back() != '"') return false;
    Var value;
    if (!ParseJsonValue(stored, &value) || !value.isString()) return false;
    *out = value.extract<std::string>();
    return true;
}

bool ParseStoredEnvReference(const std::string& stored, std::string* name) {
    try {
        Poco::JSON::Parser parser;
        Var value = parser.parse(stored);
        if (value.type() != typeid(Object::Ptr)) return false;
        Object::Ptr object = value.extract<Object::Ptr>();
        // The name is normalised on reading too, so a file that holds "$env:FOO" or "%FOO%" under
        // this member works like one that holds FOO.
        if (!object->has(kEnvMember)) return false;
        *name = ParseEnvReferenceText(TextOf(object->get(kEnvMember)));
        return !name->empty();
    } catch (...) {
        return false;
    }
}

std::string EncodeBase64(const std::string& bytes) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // Zero turns off line breaks, which keeps the Base64 on one line inside the JSON string.
    encoder.rdbuf()->setLineLength(0);
    encoder.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing writes the last partial group and its padding; without it the end of the data could
    // be missing from the text.
    encoder.close();
    return out.str();
}

bool DecodeBase64(const std::string& text, std::string* bytes) {
    try {
        std::istringstream in(text);
        Poco::Base64Decoder decoder(in);
        std::ostringstream out;
        out << decoder.rdbuf();
        *bytes = out.str();
        return true;
    } catch (...) {
        return false;
    }
}

// A protected literal: an object whose one member "$dpapi" holds Base64.
bool IsProtectedObject(const Object::Ptr& object, std::string* blob) {
    // Exactly one member is required, so an object that has this member among others is kept as
    // plain JSON.
    if (!object || object->size() != 1 || !object->has(kProtectedMember)) return false;
    const Var member = object->get(kProtectedMember);
    if (!member.isString()) return false;
    return DecodeBase64(member.extract<std::string>(), blob);
}

}  // namespace

// Removes one pair of matching quotes, single or double, and trims both outside and inside it: '"
// abc "' loses only its single quotes, while " abc " in double quotes becomes abc.
std::string TrimAndUnquote(const std::string& text) {
    std::string out = TrimAsciiBlanks(text);
    if (out.size() >= 2 && (out.front() == '"' || out.front() == '\'') && out.back() == out.front())
        out = out.substr(1, out.size() - 2);
    return TrimAsciiBlanks(out);
}

// Reduces the accepted spellings to a bare variable name. The text "$env: %FOO%" loses its prefix,
// then the blank, then the percent signs, and gives FOO. The prefix matches in any case, but the
// name keeps its own, because it is cut from the original text.
std::string ParseEnvReferenceText(const std::string& text) {
    std::string out = TrimAndUnquote(text);
    const std::string lower = ToLowerCopy(out);
    if (lower.compare(0, 5, "$env:") == 0)
        out = TrimAsciiBlanks(out.substr(5));
    else if (lower.compare(0, 4, "env:") == 0)
        out = TrimAsciiBlanks(out.substr(4));
    if (out.size() >= 2 && out.front() == '%' && out.back() == '%')
        out = TrimAsciiBlanks(out.substr(1, out.size() - 2));
    return out;
}

// Builds an upper-case name in which each run of other characters becomes one underscore, with
// none at either end: "my-api  key!" gives MY_API_KEY. Text without ASCII letters or digits gives
// an empty string, which callers must handle.
std::string MakeInjectedEnvName(const std::string& text) {
    std::string out;
    bool lastWasSeparator = false;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // The range test limits this to ASCII, so bytes of UTF-8 characters act as separators
        // whatever the locale. The unsigned value is needed because isalnum is undefined for
        // negative ones.
        if (c < 0x80 && std::isalnum(c)) {
            out += static_cast<char>(std::toupper(c));
            lastWasSeparator = false;
        } else if (!out.empty() && !lastWasSeparator) {
            out += '_';
            lastWasSeparator = true;
        }
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

// Tells whether setting this variable could alter how shells, loaders, runtimes or tools behave.
// The comparison is case-sensitive and expects upper case, which is what MakeInjectedEnvName
// produces.
bool IsProtectedEnvName(const std::string& name) {
    static const std::set<std::string> kExact = {"PATH",
                                                 "HOME",
                                                 "IFS",
                                                 "TMPDIR",
                                                 "TMP",
                                                 "TEMP",
                                                 "TEMPDIR",
                                                 "SHELL",
                                                 "ENV",
                                                 "BASH_ENV",
                                                 "CDPATH",
                                                 "PS4",
                                                 "PWD",
                                                 "OLDPWD",
                                                 "USER",
                                                 "LOGNAME",
                                                 "LANG",
                                                 "LANGUAGE",
                                                 "NLSPATH",
                                                 "HOSTALIASES",
                                                 "LOCALDOMAIN",
                                                 "RES_OPTIONS",
                                                 "TZ",
                                                 "TZDIR",
                                                 "TERMINFO",
                                                 "DISPLAY",
                                                 "XAUTHORITY",
                                                 "WAYLAND_DISPLAY",
                                                 "DBUS_SESSION_BUS_ADDRESS",
                                                 "CURL_CA_BUNDLE",
                                                 "REQUESTS_CA_BUNDLE",
                                                 "NODE_EXTRA_CA_CERTS",
                                                 "JAVA_TOOL_OPTIONS",
                                                 "HTTP_PROXY",
                                                 "HTTPS_PROXY",
                                                 "ALL_PROXY",
                                                 "NO_PROXY",
                                                 "FTP_PROXY",
                                                 "VIRTUAL_ENV",
                                                 "MAIL",
                                                 "MANPATH",
                                                 "EDITOR",
                                                 "VISUAL",
                                                 "PAGER",
                                                 "BROWSER"};
    // A prefix covers a whole family: "GIT_" also blocks GIT_TOKEN, and entries without an
    // underscore, such as "PYTHON", also match names like PYTHONPATH.
    static const char* const kPrefixes[] = {
        "LD_",   "DYLD_", "PYTHON",     "SSL_",  "OPENSSL_", "GCONV_", "MALLOC_",   "GLIBC_", "BASH_FUNC_",
        "PERL",  "RUBY",  "NODE_",      "JAVA_", "_JAVA_",   "LUA_",   "XDG_",      "GIT_",   "PIP_",
        "CONDA", "LC_",   "CORVANTIS_", "GTK_",  "GDK_",     "GIO_",   "GSETTINGS_"};
    if (kExact.count(name)) return true;
    for (const char* prefix : kPrefixes)
        if (name.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) return true;
    return false;
}

std::string SecretsStore::FilePath() {
    return StoreFilePath("secrets.json");
}

std::string SecretsStore::KeyFolder() {
    return JoinPath(GetUserDataDir(), "keys");
}

// The key object is created at first use and then kept, so loading and saving through this store
// share one.
platform::ProtectionKey& SecretsStore::Protection() {
    if (!m_protection)
        m_protection = std::make_shared<platform::ProtectionKey>(
            KeyFolder(), platform::ProtectionKey::Home::Keyring,
            [](const std::string& notice) { TransportLogInfo("stores: " + notice); });
    return *m_protection;
}

// A value that does not open is carried as it is (and said so), never lost.
bool SecretsStore::OpenProtected(const std::string& provider, const std::string& key, const std::string& blob,
                                 std::string* plain) {
    std::string error;
    if (platform::UnprotectSecret(Protection(), blob, plain, &error)) return true;
    wxLogWarning("SecretsStore: %s.%s could not be opened (%s); it is kept as it is.", Utf8ToWx(provider),
                 Utf8ToWx(key), Utf8ToWx(error));
    return false;
}

// Puts the store into its failed state and returns false so that Load can return the call
// directly. The flag is what protects the file: without it, a Save would replace unreadable
// secrets with the now empty map.
bool SecretsStore::OnLoadFailure(const std::string& sentence) {
    m_providers.clear();
    m_loadFailed = true;
    m_loadError = sentence;
    m_backupPath = BackupUnreadableFile(FilePath());
    wxLogWarning("SecretsStore: %s; saving is disabled until this is resolved.", Utf8ToWx(sentence));
    return false;
}

// Starts from a clean state each time, so a successful reload also lifts an earlier block on
// saving. A missing file, an empty one or one without "providers" counts as success with no
// secrets.
bool SecretsStore::Load() {
    m_providers.clear();
    m_loadFailed = false;
    m_loadError.clear();
    m_backupPath.clear();
    const std::string path = FilePath();
    if (!platform::PathExists(path)) return true;
    std::string text;
    if (!platform::ReadWholeFile(path, text)) return OnLoadFailure("secrets.json could not be read");
    if (text.empty()) return true;

    Var root;
    try {
        Poco::JSON::Parser parser;
        root = parser.parse(text);
    } catch (const Poco::JSON::JSONException&) {
        // JSONException derives from Poco::Exception, so it has to be caught first to get its own
        // wording. The sentences use a fixed phrase or the exception's name, not the parser's
        // message.
        return OnLoadFailure("secrets.json could not be parsed (JSON syntax error)");
    } catch (const Poco::Exception& e) {
        return OnLoadFailure(std::string("secrets.json could not be parsed (") + e.name() + ")");
    } catch (const std::exception&) {
        return OnLoadFailure("secrets.json could not be parsed (unexpected error)");
    }
    try {
        if (root.type() != typeid(Object::Ptr)) return OnLoadFailure("secrets.json is not a JSON object");
        Object::Ptr object = root.extract<Object::Ptr>();
        if (!object->has("providers")) return true;
        Object::Ptr providers = object->getObject("providers");
        if (!providers) return OnLoadFailure("secrets.json has a malformed \"providers\" section");
        std::vector<std::string> names;
        providers->getNames(names);
        std::sort(names.begin(), names.end());
        // Entries are gathered in a local map and moved into the store at the end, so a malformed
        // provider halfway through leaves no partial set behind.
        std::map<std::string, std::map<std::string, std::string>> loaded;
        for (const std::string& provider : names) {
            Object::Ptr keys = providers->getObject(provider);
            if (!keys) return OnLoadFailure("secrets.json has a malformed entry for \"" + provider + "\"");
            std::vector<std::string> keyNames;
            keys->getNames(keyNames);
            std::sort(keyNames.begin(), keyNames.end());
            std::map<std::string, std::string> entries;
            for (const std::string& key : keyNames) {
                const Var value = keys->get(key);
                std::string plain;
                std::string blob;
                // A protected value that opens becomes a quoted string, like any literal. One that
                // does not open keeps its object form, which Save writes back as it is, so it may
                // open on a later load. A plain string in the file is taken as a literal and is
                // protected at the next Save.
                if (value.type() == typeid(Object::Ptr) &&
                    IsProtectedObject(value.extract<Object::Ptr>(), &blob) &&
                    OpenProtected(provider, key, blob, &plain))
                    entries[key] = StringifyJsonCompact(Var(plain));
                else
                    entries[key] = CompactText(value);
            }
            // Providers without keys are dropped, in line with Save and Remove.
            if (!entries.empty()) loaded[provider] = std::move(entries);
        }
        m_providers = std::move(loaded);
    } catch (const Poco::Exception& e) {
        return OnLoadFailure(std::string("secrets.json could not be parsed (") + e.name() + ")");
    } catch (const std::exception&) {
        return OnLoadFailure("secrets.json could not be parsed (unexpected error)");
    }
    return true;
}

// Builds the whole document before writing anything, so a secret that cannot be protected leaves
// the existing file untouched. Environment references and other JSON objects are written as they
// are; only literals are wrapped.
bool SecretsStore::Save() {
    if (m_loadFailed) return false;
    // Keeping insertion order puts "version" ahead of "providers" in the file.
    Object::Ptr root = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
    root->set("version", 1);
    Object::Ptr providers = new Object;
    for (const auto& [provider, keys] : m_providers) {
        if (keys.empty()) continue;
        Object::Ptr entries = new Object;
        for (const auto& [key, stored] : keys) {
            std::string literal;
            bool isLiteral = ParseStoredString(stored, &literal);
            Var value;
            // Stored text that is not valid JSON is treated as a literal and protected in its raw
            // form, so it is neither lost nor written in the clear.
            if (!isLiteral && !ParseJsonValue(stored, &value)) {
                isLiteral = true;
                literal = stored;
            }
            if (isLiteral) {
                std::string blob;
                std::string error;
                // One failure abandons the whole save; skipping the entry would drop that secret
                // from the new file.
                if (!platform::ProtectSecret(Protection(), literal, &blob, &error)) {
                    wxLogWarning("SecretsStore: %s.%s could not be protected (%s); nothing was saved.",
                                 Utf8ToWx(provider), Utf8ToWx(key), Utf8ToWx(error));
                    return false;
                }
                Object::Ptr wrapped = new Object;
                wrapped->set(kProtectedMember, EncodeBase64(blob));
                value = wrapped;
            }
            entries->set(key, value);
        }
        providers->set(provider, entries);
    }
    root->set("providers", providers);
    std::ostringstream out;
    root->stringify(out, 2);
    return WriteStoreFile(FilePath(), out.str());
}

// Returns the stored JSON text, not the plain secret. The pointer refers into the map, so it must
// not be kept across Load, Remove or a setter.
const std::string* SecretsStore::Find(const std::string& provider, const std::string& key) const {
    auto p = m_providers.find(provider);
    if (p == m_providers.end()) return nullptr;
    auto k = p->second.find(key);
    return k == p->second.end() ? nullptr : &k->second;
}

// For a reference, value is the variable's name and not its content; for a literal it is the plain
// secret itself. An entry of another form, such as a protected value that did not open, returns
// false with info reset to its defaults.
bool SecretsStore::Describe(const std::string& provider, const std::string& key, SecretInfo& info) const {
    info = SecretInfo();
    const std::string* stored = Find(provider, key);
    if (!stored) return false;
    std::string text;
    if (ParseStoredEnvReference(*stored, &text)) {
        info.isEnvRef = true;
        info.value = text;
        return true;
    }
    if (ParseStoredString(*stored, &text)) {
        info.value = text;
        return true;
    }
    return false;
}

// An empty result covers a missing entry, an unset variable and a value that did not open, so
// callers cannot tell these apart.
std::string SecretsStore::Resolve(const std::string& provider, const std::string& key) const {
    const std::string* stored = Find(provider, key);
    if (!stored) return std::string();
    std::string text;
    if (ParseStoredString(*stored, &text)) return text;
    if (ParseStoredEnvReference(*stored, &text)) {
        // The environment is read on each call, so a changed variable takes effect without
        // reloading the store.
        const char* value = std::getenv(text.c_str());
        return value ? std::string(value) : std::string();
    }
    return std::string();
}

// Stores the text as a literal whatever it looks like: "$env:FOO" passed here is kept as those
// characters, and only SetEnvReference creates a reference.
void SecretsStore::SetValue(const std::string& provider, const std::string& key, const std::string& value) {
    m_providers[provider][key] = StringifyJsonCompact(Var(TrimAndUnquote(value)));
}

// Whatever spelling is passed, the bare name is stored: "%FOO%" becomes {"$env":"FOO"}.
void SecretsStore::SetEnvReference(const std::string& provider, const std::string& key,
                                   const std::string& reference) {
    Object::Ptr object = new Object;
    object->set(kEnvMember, ParseEnvReferenceText(reference));
    m_providers[provider][key] = StringifyJsonCompact(object);
}

void SecretsStore::Remove(const std::string& provider, const std::string& key) {
    auto p = m_providers.find(provider);
    if (p == m_providers.end()) return;
    p->second.erase(key);
    // Dropping the emptied provider keeps the map free of providers without keys.
    if (p->second.empty()) m_providers.erase(p);
}

// Rows come out sorted by provider and then key, the order of the maps. Literals show as bullets,
// and so does any other value that is not a reference.
std::vector<SecretsStore::ListEntry> SecretsStore::List() const {
    std::vector<ListEntry> rows;
    for (const auto& [provider, keys] : m_providers) {
        for (const auto& [key, stored] : keys) {
            ListEntry row;
            row.provider = provider;
            row.key = key;
            std::string name;
            row.isEnvRef = ParseStoredEnvReference(stored, &name);
            row.display = row.isEnvRef ? "$env:" + name : kBullets;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// Names are provider and key joined by an underscore. Entries are skipped when the value is empty
// or either half of the name is, when the name is protected, or when it is already taken.
std::vector<std::pair<std::string, std::string>> SecretsStore::BuildEnvInjections() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::set<std::string> used;
    for (const auto& [provider, keys] : m_providers) {
        for (const auto& entry : keys) {
            const std::string& key = entry.first;
            const std::string value = Resolve(provider, key);
            if (value.empty()) continue;
            const std::string first = MakeInjectedEnvName(provider);
            const std::string second = MakeInjectedEnvName(key);
            if (first.empty() || second.empty()) continue;
            const std::string name = first + "_" + second;
            // The joined name is tested, since the halves may look harmless: provider "git" with
            // key "token" gives GIT_TOKEN, which falls under the "GIT_" prefix.
            if (IsProtectedEnvName(name)) {
                wxLogWarning(
                    "SecretsStore: injected env var '%s' from %s.%s would change how programs start; "
                    "skipped.",
                    Utf8ToWx(name), Utf8ToWx(provider), Utf8ToWx(key));
                continue;
            }
            // Different entries can produce one name: "a" with "b_c" and "a_b" with "c" both give
            // A_B_C. The first in map order wins, here provider "a", so the outcome does not
            // depend on the order in which secrets were added.
            if (used.count(name)) {
                wxLogWarning("SecretsStore: duplicate injected env var '%s' from %s.%s skipped.",
                             Utf8ToWx(name), Utf8ToWx(provider), Utf8ToWx(key));
                continue;
            }
            used.insert(name);
            out.emplace_back(name, value);
        }
    }
    return out;
}
