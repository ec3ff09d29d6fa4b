#include "tools/web/reminder_store.h"

#include <chrono>
#include <clocale>
#include <fstream>
#include <locale.h>
#include <sstream>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include "app/app_folders.h"
#include "app/json_count.h"
#include "app/path_helpers.h"
#include "platform/fs.h"

namespace {

std::string ScalarText(const Poco::Dynamic::Var& value) {
    return value.isEmpty() ? std::string() : value.convert<std::string>();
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
        const size_t n = c ? strftime_l(buffer, sizeof buffer, "%A, %B %d, %Y at %I:%M %p", &local, c) : 0;
        if (c) freelocale(c);
        text.assign(buffer, n);
    }
    return text.empty() ? std::to_string(epochSeconds) : text;
}

bool ReminderStore::EnsureLoaded() {
    if (m_loaded) return m_lastError.empty();
    m_loaded = true;
    m_entries.clear();
    m_lastError.clear();
    std::ifstream in(GetRemindersPathUtf8(), std::ios::binary);
    if (!in) return true;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    if (text.empty()) return true;
    try {
        Poco::JSON::Parser parser;
        Poco::JSON::Object::Ptr root = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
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
            if (!item) continue;
            ReminderEntry entry;
            entry.id = ScalarText(item->get("id"));
            entry.dueEpoch = JsonCount64Member(item, "due_epoch").value_or(0);
            entry.message = ScalarText(item->get("message"));
            if (item->has("due_local")) entry.dueLocal = ScalarText(item->get("due_local"));
            if (entry.dueLocal.empty()) entry.dueLocal = FormatReminderDueTime(entry.dueEpoch);
            if (!entry.id.empty() && entry.dueEpoch > 0 && !entry.message.empty()) m_entries.push_back(entry);
        }
    } catch (const Poco::Exception& e) {
        m_entries.clear();
        m_lastError = "Could not parse REMINDERS.json: " + e.displayText();
        return false;
    } catch (const std::exception& e) {
        m_entries.clear();
        m_lastError = std::string("Could not parse REMINDERS.json: ") + e.what();
        return false;
    }
    return true;
}

bool ReminderStore::Save() {
    if (!m_lastError.empty()) return false;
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
    return WriteFileAtomically(path, text, true, nullptr);
}

std::vector<ReminderEntry> ReminderStore::TakeNextDue() {
    return TakeNextDue(std::time(nullptr));
}

std::vector<ReminderEntry> ReminderStore::TakeNextDue(std::time_t now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!EnsureLoaded() || m_delivering) return {};
    const ReminderEntry* best = nullptr;
    for (const ReminderEntry& entry : m_entries) {
        if (entry.dueEpoch > now || m_presentedIds.count(entry.id)) continue;
        if (!best || entry.dueEpoch < best->dueEpoch ||
            (entry.dueEpoch == best->dueEpoch && entry.id < best->id))
            best = &entry;
    }
    if (!best) return {};
    m_presentedIds.insert(best->id);
    m_delivering = true;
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
        m_entries.push_back(removed);
        m_presentedIds.insert(target.id);
        return false;
    }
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
        entry.dueEpoch = static_cast<int64_t>(now) + 600;
        entry.dueLocal = FormatReminderDueTime(entry.dueEpoch);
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

void ReminderStore::ResetForTests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loaded = false;
    m_delivering = false;
    m_lastError.clear();
    m_entries.clear();
    m_presentedIds.clear();
}
