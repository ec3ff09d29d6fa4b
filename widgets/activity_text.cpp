/*
 * Keeps the state of one running activity and turns it into a percent and a line of text, with no
 * window involved. Start stamps the clock and clears what the last run left, SetDetail feeds
 * progress texts in, and Progress and Text combine that state with the clock's reading at the
 * moment they are called. Finish closes the activity; from then until the next Start, Elapsed is 0
 * and details are refused.
 */
#include "widgets/activity_text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/glyphs.h"

namespace {

const char kSeparator[] = "  " GLYPH_MIDDLE_DOT "  ";
const char kEllipsis[] = GLYPH_ELLIPSIS;
const char kWarningSign[] = GLYPH_WARNING;

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '.';
}

}  // namespace

std::string FormatElapsed(int64_t seconds) {
    const int64_t s = std::max<int64_t>(0, seconds);
    const long long h = s / 3600;
    const long long m = (s % 3600) / 60;
    const long long r = s % 60;
    char buffer[48];
    if (h > 0) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", h, m, r);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", m, r);
    }
    return buffer;
}

int ScanPercent(const std::string& detail) {
    int candidate = -1;
    // A percent sign at index 0 has no number before it, so the scan starts at 1. Each valid match
    // overwrites the one before: "10% of 45.5%" gives 46. A bare or out-of-range percent leaves
    // the earlier candidate standing.
    for (size_t i = 1; i < detail.size(); ++i) {
        if (detail[i] != '%') continue;
        size_t begin = i;
        while (begin > 0 && IsNumberChar(detail[begin - 1])) --begin;
        if (begin == i) continue;
        // atof stops at a second dot, as the progress texts of tools expect.
        const std::string run = detail.substr(begin, i - begin);
        const double value = std::atof(run.c_str());
        if (value < 0.0 || value > 100.0) continue;
        candidate = static_cast<int>(value + 0.5);
    }
    return candidate;
}

std::string ShortenDetail(const std::string& detail) {
    if (detail.size() <= ActivityText::kDetailMaxBytes) return detail;
    // A 200-byte detail is cut at byte 61, which keeps 139 bytes; stepping over continuation bytes
    // can only shorten that tail.
    size_t start = detail.size() - (ActivityText::kDetailMaxBytes - 1);
    // Never begin in the middle of a character.
    while (start < detail.size() && (static_cast<unsigned char>(detail[start]) & 0xC0) == 0x80) ++start;
    std::string shortened = kEllipsis;
    shortened.append(detail, start, std::string::npos);
    return shortened;
}

ActivityText::ActivityText(Clock clock) : m_clock(clock ? std::move(clock) : Clock(SteadyNowNs)) {}

void ActivityText::Start(const std::string& title, int timeoutSeconds, bool timeBased) {
    m_active = true;
    m_title = title;
    m_timeoutSeconds = timeoutSeconds;
    m_timeBased = timeBased;
    m_progress = -1;
    m_detail.clear();
    m_startNs = m_clock();
}

bool ActivityText::SetDetail(const std::string& detail) {
    if (!m_active) return false;
    m_detail = detail;
    const int percent = ScanPercent(detail);
    // A detail without a percent keeps the last known one, so the gauge does not fall back to
    // pulsing between two numbers.
    if (percent >= 0) m_progress = percent;
    return true;
}

double ActivityText::Finish() {
    if (!m_active) return 0.0;
    // Read before the flag drops, since Elapsed answers 0 once inactive.
    const double elapsed = Elapsed();
    m_active = false;
    return elapsed;
}

double ActivityText::Elapsed() const {
    if (!m_active) return 0.0;
    return static_cast<double>(m_clock() - m_startNs) / 1e9;
}

int ActivityText::Progress() const {
    int p = m_progress;
    // A scanned percent wins over time. Otherwise 30 s of a 120 s wait shows 25, and an overrun
    // stays at 100.
    if (p < 0 && m_timeBased && m_timeoutSeconds > 0) {
        const int64_t e = static_cast<int64_t>(Elapsed());
        p = static_cast<int>(std::min<int64_t>(100, e * 100 / m_timeoutSeconds));
    }
    return p;
}

std::string ActivityText::Text() const {
    const int64_t e = static_cast<int64_t>(Elapsed());
    std::string text = m_title;
    text.append(kSeparator).append(FormatElapsed(e));
    if (m_timeoutSeconds > 0) text.append(" / ").append(FormatElapsed(m_timeoutSeconds));
    if (!m_detail.empty()) {
        text.append(kSeparator).append(ShortenDetail(m_detail));
    } else if (!m_timeBased) {
        text.append(kSeparator).append("Stop cancels");
    }
    // With a 300 s limit and 250 s spent, this adds "timeout in 0:50". At 0 s left the warning
    // disappears.
    if (!m_timeBased && m_timeoutSeconds > 0) {
        const int64_t left = m_timeoutSeconds - e;
        if (left > 0 && left <= kWarningSeconds) {
            text.append(kSeparator).append(kWarningSign).append(" timeout in ").append(FormatElapsed(left));
        }
    }
    return text;
}

bool ActivityText::ShouldRequestAttention(double elapsedSeconds, bool windowActive) {
    return !windowActive && elapsedSeconds >= kAttentionSeconds;
}
