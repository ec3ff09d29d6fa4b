/*
 * Builds the picker's rows as plain data and decides which of them carry a tick. ModelPickerMark
 * picks the one string the ticks follow, and BuildModelPickerEntries compares each row with it,
 * files by normalised path and connection models by bare id. OffersUsableConnectionModel answers
 * apart from that whether a visible connection model could take a request. Nothing is cached, so
 * each call reads the store as it is then.
 */
#include "frame/model_picker_menu.h"

#include "app/path_helpers.h"
#include "models/model_ids.h"
#include "app/chat_target.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"

std::string ModelPickerMark(const std::string& pendingModelId, const std::string& requestModelId,
                            const std::string& modelSetting) {
    if (!pendingModelId.empty()) return pendingModelId;
    if (!requestModelId.empty()) return requestModelId;
    return modelSetting;
}

bool OffersUsableConnectionModel(const EndpointStore* store, const SecretsStore* secrets) {
    if (!store || !secrets) return false;
    for (const EndpointStore::Endpoint& endpoint : store->m_endpoints)
        for (const EndpointStore::ModelEntry& model : endpoint.models) {
            if (!model.showInPicker) continue;
            ChatTarget target;
            std::string error;
            // The resolved target and the error are thrown away; only success counts, and the
            // first one ends the search.
            if (store->ResolveRequest(endpoint.id, model.id, *secrets, target, error)) return true;
        }
    return false;
}

std::vector<ModelPickerEntry> BuildModelPickerEntries(const std::vector<std::string>& files,
                                                      const std::string& mark, const EndpointStore* store) {
    std::vector<ModelPickerEntry> entries;
    const std::string markKey = NormalizePathKey(mark);
    for (size_t i = 0; i < files.size(); ++i) {
        ModelPickerEntry entry;
        entry.kind = ModelPickerEntry::Kind::Local;
        entry.label = ModelDisplayName(files[i]);
        entry.fileIndex = i;
        const std::string key = NormalizePathKey(files[i]);
        // Without the empty test, a path with an empty key would be ticked whenever the mark is
        // empty too.
        entry.checked = !key.empty() && key == markKey;
        entries.push_back(std::move(entry));
    }
    if (!store) return entries;
    bool separated = false;
    for (const EndpointStore::Endpoint& endpoint : store->m_endpoints) {
        for (const EndpointStore::ModelEntry& model : endpoint.models) {
            if (!model.showInPicker) continue;
            if (!separated && !entries.empty()) {
                ModelPickerEntry separator;
                separator.kind = ModelPickerEntry::Kind::Separator;
                entries.push_back(std::move(separator));
            }
            // Set even when no separator went in. With no files, the first connection row makes
            // the list non-empty, and the second would otherwise get a separator above it.
            separated = true;
            ModelPickerEntry entry;
            entry.kind = ModelPickerEntry::Kind::Remote;
            // A name left empty in the store shows as its id.
            entry.label = (endpoint.displayName.empty() ? endpoint.id : endpoint.displayName) + " - " +
                          (model.displayName.empty() ? model.id : model.displayName);
            entry.remoteId = MakeRemoteModelId(endpoint.id, model.id);
            entry.checked = mark == model.id;
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}
