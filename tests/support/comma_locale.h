#pragma once

#include <locale.h>

#include <locale>
#include <string>

namespace cvtest {

// While alive, this thread writes numbers the German way: the C library
// (printf and friends) through de_DE.UTF-8, and C++ streams through a
// comma numpunct as the global locale. When the system has no compiled
// de_DE locale it is built with localedef into a temporary folder (LOCPATH).
// Ok() says whether the C library part took effect; Describe() says why not.
class CommaDecimalLocale {
public:
    CommaDecimalLocale();
    ~CommaDecimalLocale();
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    bool Ok() const { return m_locale != static_cast<locale_t>(0) && m_problem.empty(); }
    const std::string& Describe() const { return m_problem; }

private:
    locale_t m_locale = static_cast<locale_t>(0);
    locale_t m_previous = static_cast<locale_t>(0);
    std::locale m_previousGlobal;
    std::string m_problem;
};

}  // namespace cvtest
