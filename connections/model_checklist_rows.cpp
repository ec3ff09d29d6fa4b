/*
 * Turns a connection's models and the fetched catalogue ids into checklist rows.
 * BuildChecklistRows expects its filter in the form ChecklistFilter returns, because matching
 * lower-cases the id and name but not the filter: a filter of "GPT" would match nothing. One set
 * of ids, filled while the models are added, decides which catalogue ids still get a row.
 */
#include "connections/model_checklist_rows.h"

#include <unordered_set>

#include "app/path_helpers.h"
#include "connections/model_id_text.h"
#include "connections/model_names.h"

namespace {

// Changes A to Z only, so the bytes of multi-byte UTF-8 characters stay intact; accented capitals
// therefore match only themselves.
std::string LowerBytes(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

bool ModelMatchesFilter(const std::string& id, const std::string& name, const std::string& filter) {
    if (filter.empty()) return true;
    return LowerBytes(id).find(filter) != std::string::npos ||
           LowerBytes(name).find(filter) != std::string::npos;
}

wxString ModelRowLabel(const EndpointStore::ModelEntry& m) {
    std::string label = m.id;
    if (!m.displayName.empty() && m.displayName != m.id && m.displayName != PrettyModelName(m.id))
        label += " = " + m.displayName;
    const bool looksImage = LooksLikeImageModel(m.id);
    if (m.imageOutput && !looksImage) label += " [image]";
    if (!m.imageOutput && looksImage) label += " [text]";
    if (m.noTools) label += " (chat only)";
    return Utf8ToWx(label);
}

std::vector<ChecklistRow> BuildChecklistRows(const std::vector<EndpointStore::ModelEntry>& models,
                                             const std::vector<std::string>& fetchedIds,
                                             const std::string& filter) {
    std::vector<ChecklistRow> rows;
    rows.reserve(models.size() + fetchedIds.size());
    std::unordered_set<std::string> seen;
    seen.reserve(models.size() * 2 + 1);
    auto addModel = [&](const EndpointStore::ModelEntry& m) {
        // Recorded before the filter is applied. A model "gpt-4o" named "Mine" fails the filter
        // "gpt 4o", but its id would pass below through the name "GPT 4o" and come back as an
        // unchecked catalogue row.
        seen.insert(m.id);
        if (!ModelMatchesFilter(m.id, m.displayName, filter)) return;
        rows.push_back({m.id, ModelRowLabel(m), m.showInPicker});
    };
    for (const auto& m : models)
        if (m.showInPicker) addModel(m);
    for (const auto& m : models)
        if (!m.showInPicker) addModel(m);
    for (const std::string& id : fetchedIds) {
        if (seen.count(id)) continue;
        // Only a matching id costs a readable name.
        if (!filter.empty() && LowerBytes(id).find(filter) == std::string::npos &&
            !ModelMatchesFilter(id, PrettyModelName(id), filter))
            continue;
        rows.push_back({id, Utf8ToWx(id), false});
    }
    return rows;
}

std::string ChecklistFilter(const wxString& searchText) {
    return LowerBytes(TrimToUtf8(searchText));
}
