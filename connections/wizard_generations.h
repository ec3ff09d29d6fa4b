#pragma once

// Which worker results the connection wizard may still show. A catalogue
// fetch carries the connection generation of its start, a connection test
// the test-settings generation of its start; a result counts only while its
// generation is still current. UI thread only, so nothing is locked.

class WizardGenerations {
public:
    enum class FetchVerdict {
        kIgnore,  // not the fetch that is running: leave every flag alone
        kStale,   // the running fetch, but the connection changed meanwhile
        kApply,
    };
    struct TestVerdict {
        bool finished = false;  // the running test ended: enable testing again
        bool show = false;      // its settings are still current: show the outcome
    };

    int ConnectionGeneration() const { return m_connection; }
    int TestSettingsGeneration() const { return m_testSettings; }
    bool FetchRunning() const { return m_fetchRunning; }
    bool TestRunning() const { return m_testRunning; }
    bool TestResultShown() const { return m_testResultShown; }
    // A running test or a shown result owns the status line.
    bool TestOwnsStatus() const { return m_testRunning || m_testResultShown; }

    // An edit of anything the connection is made of; also stales the test.
    // Returns what MarkTestStale returns.
    bool MarkConnectionChanged();
    // An edit of anything a test depends on. True when a running test or a
    // shown result became stale (the caller then says so).
    bool MarkTestStale();

    void BeginFetch();
    FetchVerdict FinishFetch(int generation);
    void BeginTest();
    TestVerdict FinishTest(int generation);

private:
    int m_connection = 0;
    int m_testSettings = 0;
    int m_fetch = 0;
    int m_test = 0;
    bool m_fetchRunning = false;
    bool m_testRunning = false;
    bool m_testResultShown = false;
};
