#pragma once

// Edits of a connection's model list: which models the picker shows, and
// how the wizard's edited text goes back into the list without losing the
// models the text no longer names.

#include <string>
#include <vector>

#include "transport/endpoint_store.h"

// Copies of the entries shown in the picker, in order.
std::vector<EndpointStore::ModelEntry> VisibleModels(const std::vector<EndpointStore::ModelEntry>& models);

// Hides every entry, then shows and updates those `parsed` names (by exact
// id) and appends the rest. A model left out of the text stays, hidden, in
// its place.
void MergeParsedModels(std::vector<EndpointStore::ModelEntry>& models,
                       const std::vector<EndpointStore::ModelEntry>& parsed);

// Shows or hides the model `id`; showing an unknown id appends it with a
// name and image flag made from the id.
void SetModelShown(std::vector<EndpointStore::ModelEntry>& models, const std::string& id, bool shown);
