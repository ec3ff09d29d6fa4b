/*
 * Keeps the reminders of one JSON file in memory and hands out the ones that have come due, one at
 * a time. The file is read once, on the first call that needs it, and a failed read or parse stays
 * recorded and blocks every later save until Reset. TakeNextDue marks a reminder as presented and
 * holds back all others until ClearPopupOpen; Dismiss and Snooze then change the list, rewrite the
 * whole file and undo their change when that fails. The list, the presented ids and the delivering
 * flag are shared state under one mutex, and which reminders were presented is never written to
 * disk.
 */
#include "tools/web/reminder_store.h"

#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <limits>
#include <locale.h>
#include <sstream>
#include <typeinfo>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "tools/core/system_error_text.h"

namespace {

// A parse failure with a sentence of our own; caught in EnsureLoaded.
struct ReminderFileError {
    std::string text;
};

// The index counts from 0 but the text from 1: index 0 with "id" gives "id" of reminder 1.
std::string Element(size_t index, const char* key) {
    return std::string("\"") + key + "\" of reminder " + std::to_string(index + 1);
}

// "id", "message" and "due_local" may be any scalar and are read as text.
std::string ScalarMember(const Poco::JSON::Object::Ptr& item, const char* key, size_t index) {
    // Objects and arrays are refused here, before the conversion to text below. A number passes:
    // an id of 7 becomes "7" and is written back as a string by the next Save.
    if (item->isObject(key) || item->isArray(key))
        throw ReminderFileError{Element(index, key) + " is not a text."};
    const Poco::Dynamic::Var value = item->get(key);
    // A JSON null reads as empty text, so EnsureLoaded later drops the entry for an id or message,
    // or works the text out afresh for due_local.
    return value.isEmpty() ? std::string() : value.convert<std::string>();
}

// Any number or numeric text, as a whole number of seconds.
int64_t EpochMember(const Poco::JSON::Object::Ptr& item, size_t index) {
    const Poco::Dynamic::Var value = item->get("due_epoch");
    const std::string what = Element(index, "due_epoch") + " is not a number.";
    // Booleans are refused by name so that true is not taken for the number 1.
    if (value.isEmpty() || value.isBoolean() || item->isObject("due_epoch") || item->isArray("due_epoch"))
        throw ReminderFileError{what};
    if (value.isInteger()) {
        // An unsigned value above the int64_t maximum has no signed equivalent, so it is refused
        // before the conversion.
        if (!value.isSigned() &&
            value.convert<Poco::UInt64>() > static_cast<Poco::UInt64>(std::numeric_limits<int64_t>::max()))
            throw ReminderFileError{what};
        return value.convert<Poco::Int64>();
    }
    double number = 0;
    if (value.isNumeric()) {
        number = value.convert<double>();
    } else {
        const std::string text = TrimAsciiBlanks(value.convert<std::string>());
        int64_t whole = 0;
        const char* end = text.data() + text.size();
        // Whole numbers are tried first because a double would round large ones. "1e9" stops at
        // the "e", fails the end test and goes on to the double parse, which gives 1000000000.
        const auto [at, ec] = std::from_chars(text.data(), end, whole);
        if (!text.empty() && ec == std::errc() && at == end) return whole;
        // from_chars never follows the locale.
        const auto [dat, dec] = std::from_chars(text.data(), end, number);
        if (text.empty() || dec != std::errc() || dat != end) throw ReminderFileError{what};
    }
    // Casting a double outside the int64_t range is undefined, so the limit sits a little below
    // the maximum of about 9.223e18. This also stops "inf" and "nan", which from_chars accepts.
    // The cast cuts toward zero: 1700000000.9 becomes 1700000000.
    if (!std::isfinite(number) || number >= 9.2e18 || number <= -9.2e18) throw ReminderFileError{what};
    return static_cast<int64_t>(number);
}

}  // namespace

ReminderStore& ReminderStore::Instance() {
    static ReminderStore* store = new ReminderStore();  // lives until exit, used by every window
    return *store;
}

std::string GetRemindersPathUtf8() {
    return JoinPath(GetUserRootDir(), "REMINDERS.json");
}

std::string FormatReminderDueTime(int64_t epochSeconds) {
    std::time_t t = static_cast<std::time_t>(epochSeconds);
    std::tm local{};
    std::string text;
    if (localtime_r(&t, &local)) {
        char buffer[96];
        locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        // The explicit C locale keeps day and month names in English whatever the process locale
        // is. If the locale cannot be made, n is 0 and the caller gets the plain epoch number.
        const size_t n = c ? strftime_l(buffer, sizeof buffer, "%A, %B %d, %Y at %I:%M %p", &local, c) : 0;
        if (c) freelocale(c);
        text.assign(buffer, n);
    }
    return text.empty() ? std::to_string(epochSeconds) : text;
}

// Takes no lock itself; the methods here that call it already hold m_mutex, which is not
// recursive.
bool ReminderStore::EnsureLoaded() {
    if (m_loaded) return m_lastError.empty();
    // Set before the read, so a failure is not retried: later calls answer from m_lastError alone.
    m_loaded = true;
    m_entries.clear();
    m_lastError.clear();
    std::string text;
    const platform::FileReadResult read = m_files.read(GetRemindersPathUtf8(), text);
    if (read.Missing()) return true;
    if (!read.Ok()) {
        // Never taken for an empty store: a later save would replace it.
        m_lastError = SystemErrorSentence("Could not read REMINDERS.json", read.error);
        return false;
    }
    if (text.empty()) return true;
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(text);
        if (parsed.type() != typeid(Poco::JSON::Object::Ptr))
            throw ReminderFileError{"the file does not hold a JSON object."};
        Poco::JSON::Object::Ptr root = parsed.extract<Poco::JSON::Object::Ptr>();
        if (!root->has("reminders")) {
            m_lastError = "REMINDERS.json is missing its reminders array.";
            return false;
        }
        Poco::JSON::Array::Ptr list = root->getArray("reminders");
        if (!list) {
            m_lastError = "REMINDERS.json has an invalid reminders array.";
            return false;
        }
        for (size_t i = 0; i < list->size(); ++i) {
            Poco::JSON::Object::Ptr item = list->getObject(static_cast<unsigned>(i));
            // An array element that is not an object gives a null pointer and is skipped, while an
            // object lacking a required key fails the whole load.
            if (!item) continue;
            for (const char* key : {"id", "due_epoch", "message"})
                if (!item->has(key))
                    throw ReminderFileError{"reminder " + std::to_string(i + 1) + " has no \"" + key + "\"."};
            ReminderEntry entry;
            entry.id = ScalarMember(item, "id", i);
            entry.dueEpoch = EpochMember(item, i);
            entry.message = ScalarMember(item, "message", i);
            if (item->has("due_local")) entry.dueLocal = ScalarMember(item, "due_local", i);
            if (entry.dueLocal.empty()) entry.dueLocal = FormatReminderDueTime(entry.dueEpoch);
            // Keys with empty values are dropped without a word, as before.
            if (!entry.id.empty() && entry.dueEpoch > 0 && !entry.message.empty()) m_entries.push_back(entry);
        }
    } catch (const ReminderFileError& e) {
        // Entries read before the bad one are discarded, so a failed load never leaves a partial
        // list. The Poco handler must stay ahead of the std::exception one, its base class.
        m_entries.clear();
        m_lastError = "Could not parse REMINDERS.json: " + e.text;
        return false;
    } catch (const Poco::Exception& e) {
        m_entries.clear();
        const std::string reason = e.displayText();
        m_lastError =
            reason.empty() ? "Could not parse REMINDERS.json." : "Could not parse REMINDERS.json: " + reason;
        return false;
    } catch (const std::exception& e) {
        m_entries.clear();
        const std::string reason = e.what();
        m_lastError =
            reason.empty() ? "Could not parse REMINDERS.json." : "Could not parse REMINDERS.json: " + reason;
        return false;
    }
    return true;
}

// Meaningful only after EnsureLoaded has returned false, since it builds on m_lastError.
ToolResult ReminderStore::ReportLoadError() const {
    ToolResult result;
    result.chips = {"error"};
    result.error = m_lastError + " The file was left unchanged: " + GetRemindersPathUtf8();
    return result;
}

bool ReminderStore::Save() {
    // After a failed load the list is empty, and writing it would wipe out the file that could not
    // be read.
    if (!m_lastError.empty()) return false;
    // The stringifier adds the quotes and escapes, so a message holding quotes or line breaks
    // stays valid JSON.
    auto quote = [](const std::string& value) {
        std::ostringstream out;
        Poco::JSON::Stringifier::stringify(Poco::Dynamic::Var(value), out);
        return out.str();
    };
    std::string text = "{\n  \"version\": 1,\n  \"reminders\": [";
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const ReminderEntry& e = m_entries[i];
        text += std::string(i ? "," : "") + "\n    {\n      \"id\": " + quote(e.id) +
                ",\n      \"due_epoch\": " + std::to_string(e.dueEpoch) +
                ",\n      \"due_local\": " + quote(e.dueLocal) + ",\n      \"message\": " + quote(e.message) +
                "\n    }";
    }
    text += m_entries.empty() ? "]\n}\n" : "\n  ]\n}\n";
    const std::string path = GetRemindersPathUtf8();
    const std::string folder = ParentDirectory(path);
    if (folder.empty() || !MakeUserDirs(folder)) return false;
    return m_files.replace(path, text);
}

std::vector<ReminderEntry> ReminderStore::TakeNextDue() {
    return TakeNextDue(std::time(nullptr));
}

std::vector<ReminderEntry> ReminderStore::TakeNextDue(std::time_t now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // While one reminder is out, callers get an empty list, so two windows cannot both present
    // one.
    if (!EnsureLoaded() || m_delivering) return {};
    const ReminderEntry* best = nullptr;
    for (const ReminderEntry& entry : m_entries) {
        if (entry.dueEpoch > now || m_presentedIds.count(entry.id)) continue;
        // The earliest due time wins, and equal times are settled by the id compared as text, so
        // the position in the list does not matter.
        if (!best || entry.dueEpoch < best->dueEpoch ||
            (entry.dueEpoch == best->dueEpoch && entry.id < best->id))
            best = &entry;
    }
    if (!best) return {};
    m_presentedIds.insert(best->id);
    m_delivering = true;
    // Returns a copy; the pointer into m_entries would not survive later changes to the list.
    return {*best};
}

bool ReminderStore::Dismiss(const ReminderEntry& target) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!EnsureLoaded()) return false;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->id != target.id) continue;
        ReminderEntry removed = *it;
        m_entries.erase(it);
        m_presentedIds.erase(target.id);
        if (Save()) return true;
        // The entry returns at the end of the list, and its id counts as presented so that it is
        // not offered again at once.
        m_entries.push_back(removed);
        m_presentedIds.insert(target.id);
        return false;
    }
    // A reminder already gone counts as dismissed, and nothing is written.
    m_presentedIds.erase(target.id);
    return true;
}

bool ReminderStore::Snooze(const ReminderEntry& entry) {
    return Snooze(entry, std::time(nullptr));
}

bool ReminderStore::Snooze(const ReminderEntry& target, std::time_t now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!EnsureLoaded()) return false;
    for (ReminderEntry& entry : m_entries) {
        if (entry.id != target.id) continue;
        const ReminderEntry old = entry;
        // Ten minutes from now, not from the old due time: at 1000 the new time is 1600, however
        // long the reminder was overdue.
        entry.dueEpoch = static_cast<int64_t>(now) + 600;
        entry.dueLocal = FormatReminderDueTime(entry.dueEpoch);
        // Without this TakeNextDue would skip the reminder when its new time comes.
        m_presentedIds.erase(target.id);
        if (Save()) return true;
        entry = old;
        m_presentedIds.insert(target.id);
        return false;
    }
    // Gone meanwhile (another window dismissed it): nothing to snooze.
    return false;
}

void ReminderStore::ClearPopupOpen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delivering = false;
}

// Reads m_entries and advances m_idCounter without locking, so the caller must hold m_mutex. The
// counter separates ids made in the same millisecond, and the loop steps past any id already
// loaded from the file.
std::string ReminderStore::MakeReminderId() {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    for (;;) {
        const std::string id = "rem_" + std::to_string(ms) + "_" + std::to_string(++m_idCounter);
        bool taken = false;
        for (const ReminderEntry& entry : m_entries) taken = taken || entry.id == id;
        if (!taken) return id;
    }
}

// The next call reads the file again. This also restores the system file access, so SetFileAccess
// has to come after it.
void ReminderStore::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loaded = false;
    m_delivering = false;
    m_lastError.clear();
    m_entries.clear();
    m_presentedIds.clear();
    m_files = SystemToolFileAccess();
}

// Does not reload: entries already in memory stay, and only later reads and saves use the new
// access.
void ReminderStore::SetFileAccess(ToolFileAccess access) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files = std::move(access);
}
