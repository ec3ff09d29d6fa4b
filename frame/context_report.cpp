// The context report: sections "Context", "Last reply" and "This chat", and
// their plain-text copy.

#include "frame/context_report.h"

#include <clocale>
#include <cmath>
#include <cstdio>

#include <locale.h>

#include "app/glyphs.h"
#include "session/turn_stats_file.h"

namespace {

const char* const kSep = " " GLYPH_MIDDLE_DOT " ";

// Halves go up, negatives included: 2.5 gives 3 and -2.5 gives -2.
int64_t RoundHalfUp(double value) {
    return static_cast<int64_t>(std::floor(value + 0.5));
}

HudModel::Row MakeRow(std::string label, std::string value, int style, double bar = -1) {
    HudModel::Row row;
    row.label = std::move(label);
    row.value = std::move(value);
    row.bar = bar;
    row.style = style;
    return row;
}

// Negative counts and times mean "not recorded", so a zero still counts as a reply. One recorded
// figure is enough to give the report its section.
bool HasLastReply(const TurnStats& s) {
    return s.totalMs >= 0 || s.promptTokens >= 0 || s.serverTimings;
}

// Works from the overall fill down to the details: title and bar, bytes per section turned into
// tokens, draft, trim point, and where the count came from. Rows whose figures are missing are
// left out.
HudModel::Section BuildContextSection(const ContextSnapshot& snap) {
    HudModel::Section section;
    section.title = "Context";
    // A window size below 1 is unknown; the fill is then 0 instead of a division by zero.
    const double fill =
        snap.window < 1 ? 0.0 : static_cast<double>(snap.used) / static_cast<double>(snap.window);
    section.subtitle = std::string("ctx ") + (snap.exact ? "" : "~") + FormatTokenCount(snap.used) + " / " +
                       FormatTokenCount(snap.window);
    // Only the bar is clamped. With 110 tokens used of 100 the bar is full at 1.0, while the
    // "Used" row still reads 110.0%.
    section.bar = fill < 0 ? 0.0 : fill > 1 ? 1.0 : fill;
    // Tested from the top down, so a fill of 0.9 or more is danger even though it also passes a
    // lower trim threshold.
    section.barStyle = fill >= 0.9 ? kHudDanger : fill >= snap.trimThreshold ? kHudWarning : kHudHighlight;
    section.rows.push_back(MakeRow("Used", FormatPercentOrNumber(fill * 100.0, "%.1f%%") + " of the window",
                                   section.barStyle == kHudHighlight ? kHudNormal : section.barStyle));

    const RequestComposition& c = snap.composition;
    // An empty request body means there is no breakdown yet, so the section rows and their
    // footnote are skipped together.
    if (c.bodyBytes != 0) {
        const uint64_t bytes = SumSectionBytes(c);
        // Without a measurement, three bytes of text count as one token: 6000 bytes come to about
        // 2000 tokens.
        double tokensPerByte = 1.0 / 3.0;
        double total = static_cast<double>(bytes) / 3.0;
        bool measured = false;
        // A server count replaces the estimated total, but yields a rate only without images:
        // their tokens are in the count and not in the section bytes. With 6000 bytes and 1500
        // tokens the rate is 0.25, so a 2000-byte section shows ~500 and a bar of one third.
        if (snap.lastPromptTokens >= 1) {
            total = static_cast<double>(snap.lastPromptTokens);
            if (bytes > 0 && c.imageCount == 0) {
                tokensPerByte = static_cast<double>(snap.lastPromptTokens) / static_cast<double>(bytes);
                measured = true;
            }
        }
        const struct {
            const char* label;
            uint64_t bytes;
        } parts[] = {{"System prompt", c.systemBytes},
                     {"Tool definitions", c.toolDefinitionBytes},
                     {"Your messages", c.userBytes},
                     {"Model replies", c.assistantBytes},
                     {"Tool results", c.toolResultBytes}};
        for (const auto& part : parts) {
            if (part.bytes == 0) continue;
            const double tokens = static_cast<double>(part.bytes) * tokensPerByte;
            // With images the rate stays at one third while the total is the server's, so a
            // section's estimate can exceed the total; the bar is capped at full.
            const double bar = total > 0 ? std::min(tokens / total, 1.0) : -1.0;
            section.rows.push_back(
                MakeRow(part.label, "~" + FormatTokenCount(RoundHalfUp(tokens)), kHudNormal, bar));
        }
        if (c.imageCount > 0) {
            std::string value = std::to_string(c.imageCount) + (c.imageCount == 1 ? " image" : " images");
            if (snap.lastPromptTokens > 0) {
                // What the text does not account for is put down to the images: a count of 5000
                // with 6000 bytes of text leaves 5000 - 2000 = 3000. A remainder of zero or less
                // says nothing useful and is not shown.
                const int64_t imageTokens =
                    snap.lastPromptTokens - RoundHalfUp(tokensPerByte * static_cast<double>(bytes));
                // The parentheses make the right side a std::string first; kSep and "~" are both
                // plain pointers and cannot be added.
                if (imageTokens > 0) value += kSep + ("~" + FormatTokenCount(imageTokens));
            }
            section.rows.push_back(MakeRow("Images", value, kHudNormal));
        }
        if (!measured)
            section.rows.push_back(MakeRow("", "(section sizes estimated from text length)", kHudMuted));
    }

    if (snap.draftTokens > 0)
        section.rows.push_back(
            MakeRow("Draft (unsent)", "~" + FormatTokenCount(snap.draftTokens), kHudMuted));

    if (snap.window >= 1) {
        // The fraction is cut off, not rounded. A window of 10000 with a threshold of 0.75 trims
        // at 7500.
        const int64_t at = static_cast<int64_t>(static_cast<double>(snap.window) * snap.trimThreshold);
        const bool nothing = c.m_elidedToolResults < 1;
        std::string value = "~" + FormatTokenCount(at) + " (" +
                            FormatPercentOrNumber(snap.trimThreshold * 100.0, "%.0f%%") + ")" + kSep +
                            (nothing ? std::string("nothing trimmed")
                                     : std::to_string(c.m_elidedToolResults) + " trimmed now");
        section.rows.push_back(MakeRow("Trims old output at", value, nothing ? kHudMuted : kHudWarning));
    }

    // The order matters: an exact count wins, then a server count with the draft added, and the
    // pure estimate is what remains.
    std::string source = snap.exact         ? "exact (server count)"
                         : snap.serverCount ? "server count + estimated draft"
                                            : "estimate (no server count yet)";
    // Uses the whole body's bytes, not the sum of the sections, so it need not be the inverse of
    // the rate used for the rows above.
    if (snap.lastPromptTokens > 0 && c.bodyBytes != 0 && c.imageCount == 0)
        source += kSep +
                  FormatPercentOrNumber(
                      static_cast<double>(c.bodyBytes) / static_cast<double>(snap.lastPromptTokens), "%.1f") +
                  " bytes/token";
    section.rows.push_back(MakeRow("Source", source, kHudMuted));
    return section;
}

// A negative count or time drops its row, while zero is shown. The two speeds are stricter and
// need a value above zero.
HudModel::Section BuildLastReplySection(const TurnStats& last) {
    HudModel::Section section;
    section.title = "Last reply";
    section.rows.push_back(MakeRow("Model", FormatModelDescription(last), kHudNormal));
    if (last.promptTokens >= 0) {
        std::string value = FormatThousands(last.promptTokens) + " tok";
        // The reported cached count comes first; the server's own cache figures are a fallback and
        // count only when it sent timings.
        if (last.cachedTokens > 0)
            value += " (cached " + FormatThousands(last.cachedTokens) + ")";
        else if (last.serverTimings && last.serverCacheN > 0)
            value += " (from cache " + FormatThousands(last.serverCacheN) + ", processed " +
                     FormatThousands(last.serverPromptN) + ")";
        section.rows.push_back(MakeRow("Prompt", value, kHudNormal));
    }
    if (last.completionTokens >= 0) {
        std::string value = FormatThousands(last.completionTokens) + " tok";
        if (last.reasoningTokens > 0) value += " (reasoning " + FormatThousands(last.reasoningTokens) + ")";
        section.rows.push_back(MakeRow("Output", value, kHudNormal));
    }
    if (last.firstTokenMs >= 0)
        section.rows.push_back(MakeRow("First token", FormatSeconds(last.firstTokenMs), kHudNormal));
    const double gen = last.GenTokensPerSecond();
    if (gen > 0)
        section.rows.push_back(
            MakeRow("Generation", FormatPercentOrNumber(gen, "%.1f tok/s"), kHudHighlight));
    const double prompt = last.PromptTokensPerSecond();
    if (prompt > 0)
        section.rows.push_back(
            MakeRow("Prompt processing", FormatPercentOrNumber(prompt, "%.0f tok/s"), kHudNormal));
    if (last.totalMs >= 0) section.rows.push_back(MakeRow("Total", FormatSeconds(last.totalMs), kHudNormal));
    section.rows.push_back(MakeRow("Measured by",
                                   last.serverTimings ? "llama-server (no network time)"
                                                      : "Corvantis (includes network and provider time)",
                                   kHudMuted));
    return section;
}

// Averages are per reply, not weighted by length: replies at 10 and 30 tok/s give "avg 20.0" and
// the range 10.0 to 30.0, however long each was. Replies without a speed or first-token time stay
// out of that average's divisor.
HudModel::Section BuildThisChatSection(const std::vector<TurnStats>& recent) {
    HudModel::Section section;
    section.title = "This chat";
    section.subtitle = std::to_string(recent.size()) + " replies";
    double speedSum = 0, speedMin = 0, speedMax = 0;
    int speeds = 0;
    double firstSum = 0;
    int firsts = 0;
    int64_t output = 0;
    for (const TurnStats& s : recent) {
        const double gen = s.GenTokensPerSecond();
        if (gen > 0) {
            // The first usable speed seeds both ends; starting from the initial 0 would pin the
            // minimum there.
            speedMin = speeds == 0 ? gen : std::min(speedMin, gen);
            speedMax = speeds == 0 ? gen : std::max(speedMax, gen);
            speedSum += gen;
            ++speeds;
        }
        if (s.firstTokenMs >= 0) {
            firstSum += s.firstTokenMs;
            ++firsts;
        }
        if (s.completionTokens > 0) output += s.completionTokens;
    }
    if (speeds > 0) {
        std::string value = FormatPercentOrNumber(speedSum / speeds, "avg %.1f tok/s");
        // A range needs two speeds; with one it would repeat the average.
        if (speeds >= 2)
            value += kSep + FormatPercentOrNumber(speedMin, "%.1f") + GLYPH_EN_DASH +
                     FormatPercentOrNumber(speedMax, "%.1f");
        section.rows.push_back(MakeRow("Generation", value, kHudNormal));
    }
    if (firsts > 0)
        section.rows.push_back(MakeRow("First token", "avg " + FormatSeconds(firstSum / firsts), kHudNormal));
    section.rows.push_back(MakeRow("Output total", FormatThousands(output) + " tok", kHudNormal));
    return section;
}

}  // namespace

// Images have no share here, which is why callers treat a request with images separately.
uint64_t SumSectionBytes(const RequestComposition& c) {
    return c.systemBytes + c.toolDefinitionBytes + c.userBytes + c.assistantBytes + c.toolResultBytes;
}

// A comma goes in wherever the digits left are a multiple of three: for 1234567 that is before
// index 1 (six left) and index 4 (three left). The test for i > 0 keeps "123" from starting with
// one.
std::string FormatThousands(int64_t n) {
    if (n < 0) return "?";
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// A local "/models/Foo.GGUF" becomes "Foo (local)". A model not known to be local or remote is
// shortened the same way but gets no suffix.
std::string FormatModelDescription(const TurnStats& stats) {
    if (stats.model.empty()) return "Unknown (not recorded)";
    std::string text = stats.model;
    // The length test also keeps size() - 5 from wrapping around for short names.
    if (stats.modelRemote != 1 && text.size() > 4) {
        std::string tail = text.substr(text.size() - 5);
        // Only the copied tail is lowered, so the name keeps its own capitals.
        for (char& ch : tail)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (tail == ".gguf") {
            const size_t slash = text.find_last_of("/\\");
            if (slash != std::string::npos) text.erase(0, slash + 1);
            text.erase(text.size() >= 5 ? text.size() - 5 : 0);
        }
    }
    if (stats.modelRemote == 0) text += " (local)";
    if (stats.modelRemote == 1) text += " (remote)";
    return text;
}

// The locale object is created once and kept for the life of the process. If that fails, the
// number is formatted in the current locale.
std::string FormatPercentOrNumber(double value, const char* format) {
    // Numbers read the same whatever the user's locale.
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    char buffer[48];
    // uselocale changes the calling thread only, so other threads are not disturbed; the previous
    // locale must be put back before returning.
    locale_t previous = cLocale ? uselocale(cLocale) : static_cast<locale_t>(nullptr);
    const int n = std::snprintf(buffer, sizeof buffer, format, value);
    if (cLocale) uselocale(previous);
    if (n < 0) return std::string();
    return std::string(buffer);
}

// A row without a label, such as the footnote on estimated sizes, is written as its bare value,
// with no colon.
std::string BuildHudCopyText(const HudModel& model) {
    std::string text;
    for (const HudModel::Section& section : model.sections) {
        text += "## " + section.title;
        if (!section.subtitle.empty()) text += "  (" + section.subtitle + ")";
        text += "\n";
        for (const HudModel::Row& row : section.rows) {
            if (row.label.empty())
                text += "  " + row.value + "\n";
            else
                text += "  " + row.label + ": " + row.value + "\n";
        }
        text += "\n";
    }
    return text;
}

// The copy text is built last because it walks the finished sections. Averages need at least two
// replies; with one they would repeat "Last reply".
HudModel BuildContextReport(const ContextSnapshot& snapshot) {
    HudModel model;
    model.sections.push_back(BuildContextSection(snapshot));
    if (HasLastReply(snapshot.last)) model.sections.push_back(BuildLastReplySection(snapshot.last));
    if (snapshot.recent.size() > 1) model.sections.push_back(BuildThisChatSection(snapshot.recent));
    model.copyText = BuildHudCopyText(model);
    return model;
}
