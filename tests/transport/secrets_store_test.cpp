/*
 * Checks how SecretsStore cleans the text it is given, what it writes to secrets.json and what it
 * gives back. The store tests create a TempHome first, so that FilePath leads into a throwaway
 * folder, and many then load the saved file into a second store, so that the values come from disk
 * and not from memory. The text helpers are checked with tables of inputs and results. Some tests
 * read or set m_providers and the load-failure fields directly, because loading, refusing to save
 * and starting afresh all turn on them.
 */
#include "transport/secrets_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

#include "tests/support/temp_home.h"

using namespace cvtest;

namespace {

// Drops the file-type bits, so a regular file with mode 0100600 compares equal to 0600.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Splits the path at its last slash and lists the entries of that folder whose names begin with
// the file name plus ".unreadable-". The time stamp that follows is not checked. A folder that
// cannot be opened gives an empty list.
std::vector<std::string> Backups(const std::string& path) {
    std::vector<std::string> found;
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string prefix = path.substr(path.rfind('/') + 1) + ".unreadable-";
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) found.push_back(folder + "/" + e->d_name);
        ::closedir(d);
    }
    return found;
}

// Eight UTF-8 bullets. The mask is the same for a short literal and for a blob that cannot be
// opened, so it tells nothing about the length of the value.
const char* const kBullets =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

}  // namespace

TEST(SecretsText, TrimUnquoteAndReferences) {
    // Each input goes through both helpers. Trimming removes outer white space, then one matching
    // pair of quotes, then the white space inside them: " ' sk-123 ' " becomes "sk-123". The
    // reference parser also removes an env: or $env: prefix in either case and a pair of percent
    // signs, so "$env:% Wrapped %" becomes "Wrapped". Text without such a marker comes back merely
    // trimmed, so the result alone does not tell whether a reference was written.
    struct Case {
        const char* in;
        const char* trimmed;
        const char* reference;
    } cases[] = {
        {"  sk-123 \r\n", "sk-123", "sk-123"},
        {"\"sk-123\"", "sk-123", "sk-123"},
        {" ' sk-123 ' ", "sk-123", "sk-123"},
        {"\"sk-123", "\"sk-123", "\"sk-123"},  // a quote at one end only stays
        {"'mixed\"", "'mixed\"", "'mixed\""},
        {"$env:MY_KEY", "$env:MY_KEY", "MY_KEY"},
        {"$ENV:  My_Key ", "$ENV:  My_Key", "My_Key"},
        {"env:Token", "env:Token", "Token"},
        {"%APPDATA_KEY%", "%APPDATA_KEY%", "APPDATA_KEY"},
        {"$env:% Wrapped %", "$env:% Wrapped %", "Wrapped"},
        {"%", "%", "%"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrimAndUnquote(c.in), c.trimmed) << c.in;
        EXPECT_EQ(ParseEnvReferenceText(c.in), c.reference) << c.in;
    }
}

TEST(SecretsText, InjectedNames) {
    // Each run of characters other than ASCII letters and digits becomes one underscore, and runs
    // at either end vanish. In the "caf" case the two bytes of the accented letter and the space
    // form a single run, which gives "CAF_KEY". A name made only of separators becomes empty.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"gmail", "GMAIL"}, {"api_key", "API_KEY"},         {"--my..service--", "MY_SERVICE"},
                 {"___", ""},        {"caf\xC3\xA9 key", "CAF_KEY"}, {"a-_-b", "A_B"}};
    for (const Case& c : cases) EXPECT_EQ(MakeInjectedEnvName(c.in), c.out) << c.in;
}

TEST(SecretsStore, LiteralsAreProtectedAtRestAndRoundTrip) {
    TempHome home;
    SecretsStore store;
    ASSERT_TRUE(store.Load());
    // The spaces and quotes are there on purpose: the reloaded store must return the bare value.
    store.SetValue("openrouter", "api_key", "  \"sk-or-secret-value\" ");
    store.SetEnvReference("github", "token", "$env:GH_TOKEN");
    ASSERT_TRUE(store.Save());
    const std::string text = ReadFile(SecretsStore::FilePath());
    EXPECT_EQ(text.find("sk-or-secret-value"), std::string::npos);
    EXPECT_NE(text.find("\"$dpapi\""), std::string::npos);
    EXPECT_NE(text.find("\"$env\""), std::string::npos);
    // Compares positions in the text, so it fails if "version" is written after "providers".
    EXPECT_LT(text.find("\"version\""), text.find("\"providers\""));
    EXPECT_EQ(ModeOf(SecretsStore::FilePath()), 0600u);
    EXPECT_EQ(ModeOf(SecretsStore::KeyFolder()), 0700u);
    // In this test the key lies in a file, so the modes of the file and its folder are what keep
    // other users from reading it.
    EXPECT_EQ(ModeOf(SecretsStore::KeyFolder() + "/secrets.key"), 0600u);

    SecretsStore reloaded;
    ASSERT_TRUE(reloaded.Load());
    EXPECT_EQ(reloaded.Resolve("openrouter", "api_key"), "sk-or-secret-value");
    SecretsStore::SecretInfo info;
    // Describing a reference gives the name of the variable, not its value. GH_TOKEN has not been
    // set yet at this point.
    ASSERT_TRUE(reloaded.Describe("github", "token", info));
    EXPECT_TRUE(info.isEnvRef);
    EXPECT_EQ(info.value, "GH_TOKEN");
    ::setenv("GH_TOKEN", "ghp_now", 1);
    EXPECT_EQ(reloaded.Resolve("github", "token"), "ghp_now");
    ::setenv("GH_TOKEN", "ghp_later", 1);  // read at every call
    EXPECT_EQ(reloaded.Resolve("github", "token"), "ghp_later");
    ::unsetenv("GH_TOKEN");
    // An unset variable resolves to an empty string, the same result as for a value that cannot be
    // read.
    EXPECT_EQ(reloaded.Resolve("github", "token"), "");
}

TEST(SecretsStore, PlainValuesAreProtectedOnTheNextSave) {
    TempHome home;
    WriteFile(
        SecretsStore::FilePath(),
        "{\"version\":1,\"providers\":{\"a\":{\"k\":\"plain-key\",\"ref\":{\"$env\":\"A_REF\"},\"n\":42},"
        "\"empty\":{}}}");
    SecretsStore store;
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(store.Resolve("a", "k"), "plain-key");
    // A provider without entries is dropped while loading, which is why its name is also gone from
    // the saved text below.
    EXPECT_EQ(store.m_providers.count("empty"), 0u);
    // No value was changed since the load, yet saving still turns the plain text into a protected
    // value.
    ASSERT_TRUE(store.Save());
    const std::string text = ReadFile(SecretsStore::FilePath());
    EXPECT_EQ(text.find("plain-key"), std::string::npos);
    EXPECT_NE(text.find("A_REF"), std::string::npos);
    EXPECT_NE(text.find("42"), std::string::npos);  // other values written back as they were
    EXPECT_EQ(text.find("empty"), std::string::npos);
    SecretsStore again;
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.Resolve("a", "k"), "plain-key");
}

TEST(SecretsStore, ForeignProtectedValuesAreCarriedUnchanged) {
    TempHome home;
    const std::string foreign = "{\"$dpapi\":\"AQYKWPOZla2EDfWJpSlIqV/Ik+l=\"}";
    WriteFile(SecretsStore::FilePath(), "{\"version\":1,\"providers\":{\"p\":{\"k\":" + foreign + "}}}");
    SecretsStore store;
    ASSERT_TRUE(store.Load());
    // The store cannot open this blob. It reports no value and no description, but must keep the
    // text so that a save does not destroy it.
    EXPECT_EQ(store.Resolve("p", "k"), "");
    SecretsStore::SecretInfo info;
    EXPECT_FALSE(store.Describe("p", "k", info));
    // The entry stays in the list behind the mask, so a user can still see that something is
    // stored there.
    ASSERT_EQ(store.List().size(), 1u);
    EXPECT_EQ(store.List()[0].display, kBullets);
    ASSERT_TRUE(store.Save());
    EXPECT_NE(ReadFile(SecretsStore::FilePath()).find("AQYKWPOZla2EDfWJpSlIqV/Ik+l="), std::string::npos);
}

TEST(SecretsStore, LoadFailuresKeepACopyAndRefuseToSave) {
    struct Case {
        std::string content;
        std::string sentence;
    } cases[] = {
        {"[1,2]", "secrets.json is not a JSON object"},
        {"{\"providers\": ", "secrets.json could not be parsed (JSON syntax error)"},
        {"{\"providers\":[]}", "secrets.json has a malformed \"providers\" section"},
        {"{\"providers\":{\"good\":{\"k\":\"v\"},\"bad\":\"oops\"}}",
         "secrets.json has a malformed entry for \"bad\""},
    };
    for (const Case& c : cases) {
        TempHome home;
        const std::string path = SecretsStore::FilePath();
        WriteFile(path, c.content);
        // Planted so that the check after the refused save can show that the refusal comes before
        // any temporary file is touched.
        WriteFile(path + ".tmp", "earlier temporary");
        SecretsStore store;
        EXPECT_FALSE(store.Load());
        EXPECT_TRUE(store.m_loadFailed);
        EXPECT_EQ(store.m_loadError, c.sentence);
        EXPECT_TRUE(store.m_providers.empty());
        ASSERT_FALSE(store.m_backupPath.empty());
        EXPECT_EQ(ReadFile(store.m_backupPath), c.content);
        // Exactly one copy per failed load; m_backupPath names it.
        EXPECT_EQ(Backups(path).size(), 1u);

        store.SetValue("x", "y", "z");
        EXPECT_FALSE(store.Save());
        EXPECT_EQ(ReadFile(path), c.content);
        EXPECT_EQ(ReadFile(path + ".tmp"), "earlier temporary");

        // Start fresh: the next save replaces the file.
        store.m_loadFailed = false;
        // Clearing m_loadFailed is what lifts the refusal. The store in memory holds only x/y by
        // now, so the save replaces the broken content with that one value.
        store.m_loadError.clear();
        EXPECT_TRUE(store.Save());
        // A later load clears the failure state first.
        SecretsStore reloaded;
        // Both fields are set by hand to stale values, so the checks below pass only if Load
        // resets them itself.
        reloaded.m_loadFailed = true;
        reloaded.m_backupPath = "stale";
        EXPECT_TRUE(reloaded.Load());
        EXPECT_FALSE(reloaded.m_loadFailed);
        EXPECT_TRUE(reloaded.m_backupPath.empty());
        EXPECT_EQ(reloaded.Resolve("x", "y"), "z");
    }
}

TEST(SecretsStore, MissingOrEmptyFileIsAnEmptyStore) {
    TempHome home;
    SecretsStore store;
    // Three states count as an empty store and not as a failure: no file, a file of zero bytes,
    // and an object without a "providers" section.
    EXPECT_TRUE(store.Load());
    WriteFile(SecretsStore::FilePath(), "");
    EXPECT_TRUE(store.Load());
    WriteFile(SecretsStore::FilePath(), "{\"version\":1}");
    EXPECT_TRUE(store.Load());
    EXPECT_TRUE(store.List().empty());
}

TEST(SecretsStore, ListNeverShowsAValueAndRemoveDropsEmptyProviders) {
    TempHome home;
    SecretsStore store;
    store.SetValue("b", "k", "literal-value");
    store.SetEnvReference("a", "k", "env:A_KEY");
    store.SetEnvReference("a", "empty", "   ");
    // Rows come sorted by provider and then by key, whatever the order of insertion: a/empty, a/k,
    // b/k.
    const auto rows = store.List();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].provider, "a");
    EXPECT_EQ(rows[0].key, "empty");
    EXPECT_FALSE(rows[0].isEnvRef);  // a reference without a name is no reference
    EXPECT_EQ(rows[1].display, "$env:A_KEY");
    EXPECT_TRUE(rows[1].isEnvRef);
    EXPECT_EQ(rows[2].display, kBullets);
    for (const auto& row : rows) EXPECT_EQ(row.display.find("literal"), std::string::npos);
    SecretsStore::SecretInfo info;
    EXPECT_FALSE(store.Describe("a", "empty", info));
    store.Remove("b", "k");
    // By now provider b is gone with its only key, so this also shows that removing from an absent
    // provider does no harm.
    store.Remove("b", "missing");
    EXPECT_EQ(store.m_providers.count("b"), 0u);
}

TEST(SecretsStore, EnvInjections) {
    TempHome home;
    SecretsStore store;
    store.SetValue("gmail", "api_key", "g-value");
    // This name and the next both become MY_SVC_TOKEN. A hyphen sorts before an underscore, so
    // my-svc is visited first and its value is kept.
    store.SetValue("my-svc", "token", "first");
    store.SetValue("my_svc", "token", "second");  // same variable: the first in order wins
    // The provider part has no letters or digits and becomes empty, so no variable is made. The
    // empty value and the unset reference below are left out too.
    store.SetValue("---", "token", "nameless");
    store.SetValue("empty", "key", "");
    store.SetEnvReference("unset", "key", "$env:CORVANTIS_TEST_UNSET_VARIABLE");
    // Names that would change how a child program loads or whom it trusts.
    store.SetValue("ld", "preload", "/tmp/evil.so");
    store.SetValue("python", "path", "/tmp/evil");
    store.SetValue("ssl", "cert_file", "/tmp/evil.pem");
    store.SetValue("bash", "env", "/tmp/evil.sh");
    store.SetValue("corvantis", "insecure_tls", "1");
    ::unsetenv("CORVANTIS_TEST_UNSET_VARIABLE");
    const auto injections = store.BuildEnvInjections();
    // Of eleven entries two remain. The exact comparison checks the order as well as what was left
    // out.
    std::vector<std::pair<std::string, std::string>> expected = {{"GMAIL_API_KEY", "g-value"},
                                                                 {"MY_SVC_TOKEN", "first"}};
    EXPECT_EQ(injections, expected);
    for (const char* name : {"LD_PRELOAD", "PYTHONPATH", "PYTHON_PATH", "SSL_CERT_FILE", "BASH_ENV", "PATH",
                             "HOME", "IFS", "TMPDIR", "LD_LIBRARY_PATH", "CORVANTIS_INSECURE_TLS"})
        EXPECT_TRUE(IsProtectedEnvName(name)) << name;
    EXPECT_FALSE(IsProtectedEnvName("GMAIL_API_KEY"));
    EXPECT_FALSE(IsProtectedEnvName("OPENAI_API_KEY"));
}
