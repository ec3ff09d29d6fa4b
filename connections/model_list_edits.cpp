/*
 * Edits a connection's model list in place, finding entries by exact id and stopping at the first
 * match. Entries are hidden rather than erased, so their names and flags are still there when they
 * are shown again.
 */
#include "connections/model_list_edits.h"

#include "connections/model_names.h"

std::vector<EndpointStore::ModelEntry> VisibleModels(const std::vector<EndpointStore::ModelEntry>& models) {
    std::vector<EndpointStore::ModelEntry> out;
    for (const EndpointStore::ModelEntry& model : models)
        if (model.showInPicker) out.push_back(model);
    return out;
}

void MergeParsedModels(std::vector<EndpointStore::ModelEntry>& models,
                       const std::vector<EndpointStore::ModelEntry>& parsed) {
    // Must come before the loop below, which turns the named models back on. With a and b in the
    // list and b and c parsed, a ends hidden, b shown and c appended.
    for (EndpointStore::ModelEntry& model : models) model.showInPicker = false;
    for (const EndpointStore::ModelEntry& entry : parsed) {
        bool found = false;
        for (EndpointStore::ModelEntry& model : models) {
            if (model.id != entry.id) continue;
            model.id = entry.id;
            model.displayName = entry.displayName;
            model.imageOutput = entry.imageOutput;
            model.noTools = entry.noTools;
            model.showInPicker = entry.showInPicker;
            found = true;
            break;
        }
        if (!found) models.push_back(entry);
    }
}

void SetModelShown(std::vector<EndpointStore::ModelEntry>& models, const std::string& id, bool shown) {
    for (EndpointStore::ModelEntry& model : models) {
        if (model.id == id) {
            model.showInPicker = shown;
            return;
        }
    }
    // Hiding an id that is not in the list needs no entry.
    if (!shown) return;
    EndpointStore::ModelEntry entry;
    entry.id = id;
    entry.displayName = PrettyModelName(id);
    entry.imageOutput = LooksLikeImageModel(id);
    entry.noTools = false;
    entry.showInPicker = true;
    models.push_back(std::move(entry));
}
