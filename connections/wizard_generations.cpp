/*
 * Decides by counters whether a worker's late result still fits the wizard's settings. An edit
 * raises a counter, a start copies it, and a finish compares the number it is handed with the copy
 * and with the current counter.
 */
#include "connections/wizard_generations.h"

bool WizardGenerations::MarkConnectionChanged() {
    ++m_connection;
    return MarkTestStale();
}

bool WizardGenerations::MarkTestStale() {
    ++m_testSettings;
    // m_testRunning stays set, because the worker has not ended; FinishTest clears it.
    if (!m_testRunning && !m_testResultShown) return false;
    m_testResultShown = false;
    return true;
}

void WizardGenerations::BeginFetch() {
    m_fetchRunning = true;
    m_fetch = m_connection;
}

WizardGenerations::FetchVerdict WizardGenerations::FinishFetch(int generation) {
    if (!m_fetchRunning || generation != m_fetch) return FetchVerdict::kIgnore;
    m_fetchRunning = false;
    return generation == m_connection ? FetchVerdict::kApply : FetchVerdict::kStale;
}

void WizardGenerations::BeginTest() {
    m_testRunning = true;
    m_testResultShown = false;
    m_test = m_testSettings;
}

WizardGenerations::TestVerdict WizardGenerations::FinishTest(int generation) {
    TestVerdict verdict;
    if (m_testRunning && generation == m_test) {
        m_testRunning = false;
        verdict.finished = true;
    }
    // Tested apart from the block above: if a test begins at 5 and an edit raises the counter to
    // 6, FinishTest(5) gives finished without show.
    if (generation == m_testSettings) {
        m_testResultShown = true;
        verdict.show = true;
    }
    return verdict;
}
