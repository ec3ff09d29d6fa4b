// Turn statistics: the rows of turn_stats.tsv and ctx_calibration.tsv in the
// conversation's folder, and reading the recent rows back.

#include "app/app_state.h"
#include "app/conversation_folders.h"
#include "conversation/chat_history.h"
#include "frame/my_frame.h"
#include "frame/turn_stats_file.h"

void MyFrame::AppendTurnStats(const TurnStats& stats) {
    if (!m_history) return;
    AppendTurnStatsFile(GetConversationFolder(m_history->GetFilePath()), stats, TurnStatsTimeText());
}

void MyFrame::AppendContextCalibration(long long promptTokens) {
    if (!m_history || promptTokens <= 0 || m_history->GetLastRequestBytes() == 0) return;
    const std::string folder = GetConversationFolder(m_history->GetFilePath());
    if (folder.empty()) return;
    std::string model = m_history->GetLastRequestModel();
    if (model.empty()) model = m_app->m_model;
    AppendContextCalibrationFile(
        folder, FormatContextCalibrationRow(TurnStatsTimeText(), model, m_history->GetLastRequestBytes(),
                                            promptTokens, m_history->GetElidedToolResults()));
}

void MyFrame::LoadRecentTurnStats() {
    if (!m_history || m_history->GetFilePath().empty()) return;
    const std::string folder = GetConversationFolder(m_history->GetFilePath());
    if (folder.empty()) return;
    std::vector<TurnStats> rows;
    if (!ReadTurnStatsFile(folder, rows)) return;
    m_recentTurnStats = std::move(rows);
    if (!m_recentTurnStats.empty()) m_lastTurnStats = m_recentTurnStats.back();
    m_statsLoaded = true;
}
