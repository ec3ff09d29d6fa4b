#include "connections/model_list_edits.h"

#include "connections/model_names.h"

std::vector<EndpointStore::ModelEntry> VisibleModels(const std::vector<EndpointStore::ModelEntry>& models) {
    std::vector<EndpointStore::ModelEntry> out;
    for (const EndpointStore::ModelEntry& model : models)
        if (model.show_in_picker) out.push_back(model);
    return out;
}

void MergeParsedModels(std::vector<EndpointStore::ModelEntry>& models,
                       const std::vector<EndpointStore::ModelEntry>& parsed) {
    for (EndpointStore::ModelEntry& model : models) model.show_in_picker = false;
    for (const EndpointStore::ModelEntry& entry : parsed) {
        bool found = false;
        for (EndpointStore::ModelEntry& model : models) {
            if (model.id != entry.id) continue;
            model.id = entry.id;
            model.display_name = entry.display_name;
            model.image_output = entry.image_output;
            model.no_tools = entry.no_tools;
            model.show_in_picker = entry.show_in_picker;
            found = true;
            break;
        }
        if (!found) models.push_back(entry);
    }
}

void SetModelShown(std::vector<EndpointStore::ModelEntry>& models, const std::string& id, bool shown) {
    for (EndpointStore::ModelEntry& model : models) {
        if (model.id == id) {
            model.show_in_picker = shown;
            return;
        }
    }
    if (!shown) return;
    EndpointStore::ModelEntry entry;
    entry.id = id;
    entry.display_name = PrettyModelName(id);
    entry.image_output = LooksLikeImageModel(id);
    entry.no_tools = false;
    entry.show_in_picker = true;
    models.push_back(std::move(entry));
}
