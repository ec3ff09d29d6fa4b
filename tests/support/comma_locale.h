#pragma once

#include <locale>
#include <string>

namespace cvtest {

// While alive, the process writes numbers the German way: the C library
// (printf and friends) through LC_NUMERIC de_DE.UTF-8, and C++ streams
// through a comma numpunct as the global locale. When the system has no
// compiled de_DE locale it is built with localedef into a temporary folder
// (LOCPATH). Ok() says whether the C library part took effect; Describe()
// says why not. Process-wide: use it from a test's own thread only.
class CommaDecimalLocale {
public:
    CommaDecimalLocale();
    ~CommaDecimalLocale();
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    bool Ok() const { return m_set && m_problem.empty(); }
    const std::string& Describe() const { return m_problem; }

private:
    bool m_set = false;
    std::string m_previous;  // the LC_NUMERIC name to restore
    std::locale m_previousGlobal;
    std::string m_problem;
};

}  // namespace cvtest
