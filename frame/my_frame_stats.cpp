// Turn statistics: the rows of turn_stats.tsv and ctx_calibration.tsv in the
// conversation's folder, written and read back by the session.

#include "frame/my_frame.h"
#include "session/chat_session.h"

void MyFrame::AppendTurnStats(const TurnStats& stats) {
    m_session->AppendTurnStats(stats);
}

void MyFrame::AppendContextCalibration(long long promptTokens) {
    m_session->AppendContextCalibration(promptTokens);
}

void MyFrame::LoadRecentTurnStats() {
    m_session->LoadRecentTurnStats();
}

const TurnStats& MyFrame::LastTurnStats() const {
    return m_session->Figures().last;
}

const std::vector<TurnStats>& MyFrame::RecentTurnStats() const {
    return m_session->Figures().recent;
}
