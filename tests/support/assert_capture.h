#pragma once

// The toolkit's asserts as test failures. Every test main installs the
// handler: an assert fails the running test with its file, line, function,
// condition and message, whichever thread raised it. An assert raised while
// no test runs (before the first, between two, or while the main shuts the
// toolkit down) fails the executable through AssertsOutsideTests().

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace cvtest {

void InstallAssertHandler();
// Window test mains: a critical from GTK or GDK fails the running test (or,
// outside every test, the executable) as an assert does.
void InstallGtkCriticalHandler();
// Asserts that no running test could take, as "file:line: text" lines.
std::vector<std::string> AssertsOutsideTests();
// The exit code of a test main: `rc`, or 1 (with the lines printed) when an
// assert fell outside every test.
int FinishWithAsserts(int rc);

// While alive, asserts whose condition or message contains `fragment` are
// expected: they are counted instead of failing the test. The test fails at
// the end of the scope when none came. Any thread may raise them.
class ExpectAssert {
public:
    explicit ExpectAssert(std::string fragment);
    ~ExpectAssert();
    ExpectAssert(const ExpectAssert&) = delete;
    ExpectAssert& operator=(const ExpectAssert&) = delete;

    int Count() const { return m_count.load(); }
    // Called by the handler; true when the assert was this scope's.
    bool Take(const std::string& condition, const std::string& message);

private:
    std::string m_fragment;
    std::atomic<int> m_count{0};
    ExpectAssert* m_outer = nullptr;
};

}  // namespace cvtest
