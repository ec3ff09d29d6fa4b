/*
 * Switches the process to comma decimals in two separate places, the C++ global locale and the C
 * library's LC_NUMERIC, and puts both back on destruction. When setlocale finds no German locale,
 * one is compiled with localedef, once per process, and tried again. A trial printf then decides
 * whether the switch worked.
 */
#include "tests/support/comma_locale.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace cvtest {

namespace {

struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // A byte of value 3: groups of three digits, the last size repeating, so 1234567 prints as
    // 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

// Removes the compiled locale when the process ends.
struct LocaleFolder {
    std::string path;
    ~LocaleFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// A folder of compiled locales made once per process, or "" when localedef
// is missing or fails.
std::string BuiltLocaleFolder() {
    static std::once_flag once;
    // Static, so the folder outlasts this call and its destructor removes it at process exit.
    static LocaleFolder built;
    std::string& folder = built.path;
    std::call_once(once, [&folder] {
        char pattern[] = "/tmp/cv-locale-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        const std::string target = std::string(pattern) + "/de_DE.UTF-8";
        pid_t pid = ::fork();
        if (pid == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            ::execlp("localedef", "localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        folder = pattern;  // removed at exit even when localedef failed
        int status = 0;
        // localedef answers 1 for mere warnings: whether the locale exists decides.
        if (pid > 0) ::waitpid(pid, &status, 0);
    });
    struct stat st {};
    return ::stat((folder + "/de_DE.UTF-8").c_str(), &st) == 0 ? folder : std::string();
}

}  // namespace

// The C++ side changes first, in the initializer, which also saves the old global locale. The new
// std::locale owns the facet and deletes it.
CommaDecimalLocale::CommaDecimalLocale()
    : m_previousGlobal(std::locale::global(std::locale(std::locale::classic(), new CommaDecimal))) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the returned string.
    m_previous = previous ? previous : "C";
    m_set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    if (!m_set) {
        const std::string folder = BuiltLocaleFolder();
        if (!folder.empty()) {
            ::setenv("LOCPATH", folder.c_str(), 1);
            // glibc reads LOCPATH while it loads the locale, so the variable is needed only around
            // this call.
            m_set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
            ::unsetenv("LOCPATH");
        }
    }
    if (!m_set) {
        m_problem = "no de_DE.UTF-8 locale, and localedef could not build one (Debian package \"locales\")";
        return;
    }
    // A successful setlocale is not taken as proof: 1.5 must really print as "1,5".
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    if (std::string(probe) != "1,5") m_problem = std::string("printf still writes ") + probe;
}

CommaDecimalLocale::~CommaDecimalLocale() {
    if (m_set) std::setlocale(LC_NUMERIC, m_previous.c_str());
    std::locale::global(m_previousGlobal);
}

}  // namespace cvtest
