/*
 * Turns the text given for a reminder into a due time and a message, and runs create, list and
 * cancel on the shared store. For create, SplitReminderArgs cuts the text in two and
 * ParseReminderSchedule turns the first half into epoch seconds, with help from the unit and date
 * parsers. That work uses plain values and needs no lock. Each tool then takes m_mutex, calls
 * EnsureLoaded before it touches m_entries, and holds the lock until it returns; create and cancel
 * change the list in memory first and then call Save.
 */
#include "tools/web/reminder_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "app/glyphs.h"
#include "app/path_helpers.h"

namespace {

ToolResult ErrorResult(const std::string& text) {
    ToolResult result;
    result.chips = {"error"};
    result.error = text;
    return result;
}

// Compares the plain char directly, so UTF-8 bytes that are negative where char is signed simply
// count as no blank; std::isspace would need a cast and would follow the locale.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads one number in the C locale: strtod would follow the user's locale.
bool ReadNumber(const std::string& text, size_t& at, double& value) {
    // Works on a copy of the position: at moves only on success, so after a failure it still
    // stands before the number.
    size_t i = at;
    std::string digits;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) digits += text[i++];
    // Notes a digit on either side of the point, so "5." and ".5" are numbers while "+" and "."
    // are not. Exponents are not read: "1e3" gives 1 and leaves "e3", which is then refused as a
    // unit.
    bool any = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') digits += text[i++], any = true;
    if (i < text.size() && text[i] == '.') {
        digits += text[i++];
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') digits += text[i++], any = true;
    }
    if (!any) return false;
    std::istringstream in(digits);
    in.imbue(std::locale::classic());
    in >> value;
    // A value too large for a double sets failbit and is refused here.
    if (in.fail()) return false;
    at = i;
    return true;
}

}  // namespace

// A line break wins over a bar, so in "in 2 hours\ncall a|b" the bar stays part of the message.
// The outputs may already be overwritten when this returns false.
bool SplitReminderArgs(const std::string& args, std::string& schedule, std::string& message) {
    const size_t lineBreak = args.find_first_of("\r\n");
    if (lineBreak != std::string::npos) {
        size_t rest = lineBreak + 1;
        // CR LF counts as one break; a lone CR or LF works as well.
        if (args[lineBreak] == '\r' && rest < args.size() && args[rest] == '\n') ++rest;
        schedule = args.substr(0, lineBreak);
        message = args.substr(rest);
    } else {
        const size_t bar = args.find('|');
        if (bar == std::string::npos) return false;
        schedule = args.substr(0, bar);
        message = args.substr(bar + 1);
    }
    schedule = TrimAsciiBlanks(schedule);
    message = TrimAsciiBlanks(message);
    return !schedule.empty() && !message.empty();
}

// Matches whole words, ignoring case and trailing commas or full stops, so "Hours," gives 3600. On
// an unknown word seconds keeps its old value.
bool ParseReminderUnit(const std::string& word, int64_t& seconds) {
    std::string w = ToLowerCopy(word);
    while (!w.empty() && (w.back() == ',' || w.back() == '.')) w.pop_back();
    static const struct {
        const char* word;
        int64_t seconds;
    } kUnits[] = {{"s", 1},     {"sec", 1},     {"secs", 1},    {"second", 1},  {"seconds", 1},
                  {"m", 60},    {"min", 60},    {"mins", 60},   {"minute", 60}, {"minutes", 60},
                  {"h", 3600},  {"hr", 3600},   {"hrs", 3600},  {"hour", 3600}, {"hours", 3600},
                  {"d", 86400}, {"day", 86400}, {"days", 86400}};
    for (const auto& unit : kUnits) {
        if (w == unit.word) {
            seconds = unit.seconds;
            return true;
        }
    }
    return false;
}

// Tries each format until one fits the whole text and names a local time that exists; epoch is
// written only then.
bool ParseReminderAbsoluteTime(const std::string& text, int64_t& epoch) {
    const char* formats[] = {"%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S"};
    for (const char* format : formats) {
        std::tm fields{};
        const char* end = strptime(text.c_str(), format, &fields);
        if (!end) continue;
        while (*end && IsSpace(*end)) ++end;
        // strptime stops where its format ends, so text with seconds leaves ":15" behind after the
        // first format and has to go on to the third.
        if (*end) continue;
        // mktime rewrites its argument with normalised fields, so the values as typed are kept for
        // the comparison below.
        std::tm asked = fields;
        // Lets mktime work out whether daylight saving applies on that date; the zero from the
        // initialiser would claim standard time.
        fields.tm_isdst = -1;
        const std::time_t t = std::mktime(&fields);
        if (t == static_cast<std::time_t>(-1)) continue;
        std::tm back{};
        if (!localtime_r(&t, &back)) continue;
        // Catches dates that mktime moved: February 30 comes back as a day in March, and an hour
        // skipped by a clock change comes back as another hour. Both are refused instead of firing
        // at a time nobody typed.
        if (back.tm_year != asked.tm_year || back.tm_mon != asked.tm_mon || back.tm_mday != asked.tm_mday ||
            back.tm_hour != asked.tm_hour || back.tm_min != asked.tm_min || back.tm_sec != asked.tm_sec)
            continue;
        epoch = static_cast<int64_t>(t);
        return true;
    }
    return false;
}

// The caller supplies now, so the result depends only on the arguments and the time zone. due is
// written only on success and error only on failure.
bool ParseReminderSchedule(const std::string& scheduleText, int64_t now, int64_t& due, std::string& error) {
    const std::string schedule = TrimAsciiBlanks(scheduleText);
    const std::string lower = ToLowerCopy(schedule);
    if (lower.rfind("in ", 0) == 0) {
        const std::string rest = schedule.substr(3);
        const char* syntax = "Relative reminder syntax is 'in <number> <seconds|minutes|hours|days>'.";
        size_t at = 0;
        while (at < rest.size() && IsSpace(rest[at])) ++at;
        double number = 0;
        // The reader accepts a sign, so "-5" gets this far and is turned away with zero by the
        // range test.
        if (!ReadNumber(rest, at, number) || !std::isfinite(number) || number <= 0) {
            error = syntax;
            return false;
        }
        while (at < rest.size() && IsSpace(rest[at])) ++at;
        // No blank is needed between number and unit: in "in 10m" the word starts right after the
        // digits and is "m".
        size_t wordEnd = at;
        while (wordEnd < rest.size() && !IsSpace(rest[wordEnd])) ++wordEnd;
        const std::string word = rest.substr(at, wordEnd - at);
        if (word.empty()) {
            error = syntax;
            return false;
        }
        size_t tail = wordEnd;
        while (tail < rest.size() && IsSpace(rest[tail])) ++tail;
        if (tail < rest.size()) {
            error =
                "Relative reminder schedule has unexpected extra text. Put the reminder message on the next "
                "line (or after '|').";
            return false;
        }
        int64_t unit = 0;
        if (!ParseReminderUnit(word, unit)) {
            error = "Unsupported reminder time unit. Use seconds, minutes, hours, or days.";
            return false;
        }
        const double delay = number * static_cast<double>(unit);
        // The limits apply before rounding, so 0.9 seconds is refused, not rounded up to 1. The
        // upper one is 365 * 86400, which also keeps llround and the sum with now far from
        // overflow.
        if (delay < 1 || delay > 31536000.0) {
            error = "Reminder delay must be between 1 second and 365 days.";
            return false;
        }
        // Fractions work through the unit: "in 1.5 hours" is 1.5 * 3600 = 5400 seconds after now.
        due = now + static_cast<int64_t>(std::llround(delay));
        return true;
    }
    if (lower.rfind("at ", 0) == 0) {
        int64_t epoch = 0;
        if (!ParseReminderAbsoluteTime(TrimAsciiBlanks(schedule.substr(3)), epoch)) {
            error = "Absolute reminder syntax is 'at YYYY-MM-DD HH:MM' (24-hour local time).";
            return false;
        }
        if (epoch <= now) {
            error = "Reminder time is in the past. Choose a future local date/time.";
            return false;
        }
        due = epoch;
        return true;
    }
    error =
        "Reminder schedule must start with 'in' or 'at'. Examples: 'in 2 hours' or 'at 2026-08-07 09:30'.";
    return false;
}

// Makes one line for the list. Limits are in bytes, not characters, and the result never exceeds
// 120 of them.
std::string PreviewReminderMessage(const std::string& message) {
    std::string flat;
    for (char c : message) {
        const char d = (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
        if (d == ' ' && !flat.empty() && flat.back() == ' ') continue;
        flat += d;
    }
    flat = TrimAsciiBlanks(flat);
    if (flat.size() <= 120) return flat;
    // 117 bytes plus three dots make 120. flat[cut] is the first byte dropped; while it is a UTF-8
    // continuation byte the cut moves back, so a three-byte character starting at 116 is left out
    // whole.
    size_t cut = 117;
    while (cut > 0 && (static_cast<unsigned char>(flat[cut]) & 0xC0) == 0x80) --cut;
    return flat.substr(0, cut) + "...";
}

ToolResult RunReminderCreateTool(ReminderStore& store, const std::string& args) {
    std::string schedule;
    std::string message;
    if (!SplitReminderArgs(args, schedule, message))
        return ErrorResult(
            "reminder_create requires a schedule on the first line and the reminder message on "
            "following line(s). Slash form may use: in 2 hours | message");
    if (message.size() > 4096) return ErrorResult("Reminder message is too long (maximum 4096 UTF-8 bytes).");
    int64_t due = 0;
    std::string error;
    if (!ParseReminderSchedule(schedule, static_cast<int64_t>(std::time(nullptr)), due, error))
        return ErrorResult(error);
    // Taken only after parsing, so bad input never waits for the store. EnsureLoaded,
    // MakeReminderId and Save all expect the caller to hold it.
    std::lock_guard<std::mutex> lock(store.m_mutex);
    if (!store.EnsureLoaded()) return store.ReportLoadError();
    ReminderEntry entry;
    entry.id = store.MakeReminderId();
    entry.dueEpoch = due;
    entry.dueLocal = FormatReminderDueTime(due);
    entry.message = message;
    store.m_entries.push_back(entry);
    if (!store.Save()) {
        // The new entry is still the last one because the lock has been held since push_back, so
        // this removes exactly that entry.
        store.m_entries.pop_back();
        return ErrorResult("Could not save the reminder store at " + GetRemindersPathUtf8());
    }
    ToolResult result;
    result.chips = {"created", entry.dueLocal};
    result.detail = "markdown";
    result.output =
        "Reminder created.\n\n- ID: `" + entry.id + "`\n- Due: " + entry.dueLocal +
        "\n- Message: " + entry.message +
        "\n- Delivery: in-app while Corvantis is running; if it was closed at the due time, the overdue "
        "reminder appears after the next launch.";
    return result;
}

ToolResult RunReminderListTool(ReminderStore& store) {
    std::lock_guard<std::mutex> lock(store.m_mutex);
    if (!store.EnsureLoaded()) return store.ReportLoadError();
    // Sorts a copy, leaving the order in the store alone. Equal due times fall back to the id, so
    // the listing does not change between calls.
    std::vector<ReminderEntry> entries = store.m_entries;
    std::sort(entries.begin(), entries.end(), [](const ReminderEntry& a, const ReminderEntry& b) {
        return a.dueEpoch != b.dueEpoch ? a.dueEpoch < b.dueEpoch : a.id < b.id;
    });
    ToolResult result;
    result.detail = "markdown";
    if (entries.empty()) {
        result.chips = {"no reminders"};
        result.output = "No pending reminders.";
        return result;
    }
    result.chips = {std::to_string(entries.size()) + " pending"};
    result.output = "Pending reminders:\n";
    for (const ReminderEntry& e : entries)
        result.output += "- `" + e.id + "` " GLYPH_EM_DASH " " + e.dueLocal + " " GLYPH_EM_DASH " " +
                         PreviewReminderMessage(e.message) + "\n";
    return result;
}

ToolResult RunReminderCancelTool(ReminderStore& store, const std::string& args) {
    const std::string id = TrimAsciiBlanks(args);
    if (id.empty()) return ErrorResult("reminder_cancel requires a reminder ID.");
    std::lock_guard<std::mutex> lock(store.m_mutex);
    if (!store.EnsureLoaded()) return store.ReportLoadError();
    auto it = std::find_if(store.m_entries.begin(), store.m_entries.end(),
                           [&](const ReminderEntry& e) { return e.id == id; });
    if (it == store.m_entries.end()) return ErrorResult("Reminder not found: " + id);
    // Copied before the erase, which invalidates the iterator; the copy is needed again if saving
    // fails.
    const ReminderEntry removed = *it;
    store.m_entries.erase(it);
    store.m_presentedIds.erase(id);
    if (!store.Save()) {
        store.m_entries.push_back(removed);
        return ErrorResult("Could not save the reminder store after cancellation.");
    }
    ToolResult result;
    result.chips = {"removed"};
    result.detail = "markdown";
    result.output = "Cancelled reminder `" + id + "`.";
    return result;
}
