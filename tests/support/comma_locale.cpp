#include "tests/support/comma_locale.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace cvtest {

namespace {

struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// A folder of compiled locales made once per process, or "" when localedef
// is missing or fails.
std::string BuiltLocaleFolder() {
    static std::once_flag once;
    static std::string folder;
    std::call_once(once, [] {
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
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) <= 1) {
            struct stat st {};
            if (::stat(target.c_str(), &st) == 0) folder = pattern;
        }
    });
    return folder;
}

}  // namespace

CommaDecimalLocale::CommaDecimalLocale()
    : m_previousGlobal(std::locale::global(std::locale(std::locale::classic(), new CommaDecimal))) {
    m_locale = ::newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
    if (!m_locale) {
        const std::string folder = BuiltLocaleFolder();
        if (!folder.empty()) {
            ::setenv("LOCPATH", folder.c_str(), 1);
            m_locale = ::newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
            ::unsetenv("LOCPATH");
        }
    }
    if (!m_locale) {
        m_problem = "no de_DE.UTF-8 locale, and localedef could not build one (Debian package \"locales\")";
        return;
    }
    m_previous = ::uselocale(m_locale);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    if (std::string(probe) != "1,5") m_problem = std::string("printf still writes ") + probe;
}

CommaDecimalLocale::~CommaDecimalLocale() {
    if (m_locale) {
        ::uselocale(m_previous);
        ::freelocale(m_locale);
    }
    std::locale::global(m_previousGlobal);
}

}  // namespace cvtest
