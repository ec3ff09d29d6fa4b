#include "tests/support/assert_capture.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <glib.h>

#include <wx/debug.h>
#include <wx/string.h>
#include <wx/thread.h>

namespace cvtest {

namespace {

// Guards the expectation stack and the list of asserts outside tests; the
// handler may run on any thread.
std::mutex& State() {
    static std::mutex mutex;
    return mutex;
}
ExpectAssert* g_expected = nullptr;
std::vector<std::string>& Outside() {
    static std::vector<std::string> lines;
    return lines;
}

std::string Utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

// The framework records failures from any thread (it is built with pthreads)
// into the test that runs at that moment; with none running the main reports
// the failure itself at exit.
void Fail(const std::string& file, int line, const std::string& text) {
    if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
        ADD_FAILURE_AT(file.c_str(), line) << text;
    } else {
        std::lock_guard<std::mutex> lock(State());
        Outside().push_back(file + ":" + std::to_string(line) + ": " + text);
    }
}

void OnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
              const wxString& msg) {
    // An assert raised while this one is reported (string conversions, the
    // test framework's own output) must not recurse.
    thread_local bool reporting = false;
    if (reporting) return;
    reporting = true;
    const std::string fileText = Utf8(file);
    const std::string condition = Utf8(cond);
    const std::string message = Utf8(msg);
    const bool gui = wxThread::IsMain();
    const std::string text = "toolkit assert in " + Utf8(func) + "(): " + condition +
                             (message.empty() ? std::string() : " - " + message) +
                             (gui ? std::string() : std::string(" (raised off the GUI thread)"));
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(State());
        if (g_expected) taken = g_expected->Take(condition, message);
    }
    if (!taken) Fail(fileText, line, text);
    reporting = false;
}

// A GTK critical is a toolkit assert too: GTK carries on past it, with the
// widget it names in a state it refused.
void OnGtkCritical(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    thread_local bool reporting = false;
    if (!reporting) {
        reporting = true;
        Fail(domain ? domain : "gtk", 0,
             std::string(domain ? domain : "") + "-CRITICAL: " + (message ? message : ""));
        reporting = false;
    }
    g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

void InstallAssertHandler() {
    wxSetAssertHandler(&OnAssert);
}

void InstallGtkCriticalHandler() {
    const auto levels =
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    for (const char* domain : {"Gtk", "Gdk"}) g_log_set_handler(domain, levels, &OnGtkCritical, nullptr);
}

std::vector<std::string> AssertsOutsideTests() {
    std::lock_guard<std::mutex> lock(State());
    return Outside();
}

int FinishWithAsserts(int rc) {
    const std::vector<std::string> lines = AssertsOutsideTests();
    for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
    if (!lines.empty()) {
        std::fprintf(stderr, "%zu toolkit assert(s) outside every test\n", lines.size());
        return rc == 0 ? 1 : rc;
    }
    return rc;
}

ExpectAssert::ExpectAssert(std::string fragment) : m_fragment(std::move(fragment)) {
    std::lock_guard<std::mutex> lock(State());
    m_outer = g_expected;
    g_expected = this;
}

ExpectAssert::~ExpectAssert() {
    {
        std::lock_guard<std::mutex> lock(State());
        g_expected = m_outer;
    }
    EXPECT_GT(m_count.load(), 0) << "no toolkit assert containing \"" << m_fragment << "\" was raised";
}

bool ExpectAssert::Take(const std::string& condition, const std::string& message) {
    if (condition.find(m_fragment) == std::string::npos && message.find(m_fragment) == std::string::npos) {
        return m_outer ? m_outer->Take(condition, message) : false;
    }
    ++m_count;
    return true;
}

}  // namespace cvtest
