#pragma once

// An environment variable set (or unset, with nullptr) for one scope and put
// back as it was; ScopedTz also has the C library read the zone again.

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace cvtest {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (m_had) m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

class ScopedTz {
public:
    explicit ScopedTz(const char* zone) : m_env(std::in_place, "TZ", zone) { ::tzset(); }
    ~ScopedTz() {
        m_env.reset();
        ::tzset();
    }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

private:
    std::optional<ScopedEnv> m_env;
};

}  // namespace cvtest
