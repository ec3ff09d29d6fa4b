#pragma once

// The rows of the wizard's model checklist: the connection's models (shown
// ones first, then hidden ones, each in list order), then catalogue ids the
// models do not already name, all filtered by the search text.

#include <string>
#include <vector>

#include <wx/string.h>

#include "transport/endpoint_store.h"

struct ChecklistRow {
    std::string id;
    wxString label;
    bool checked = false;
};

// `filter` is already trimmed and lower-cased; empty matches everything.
bool ModelMatchesFilter(const std::string& id, const std::string& name, const std::string& filter);

// "id", then " = name" when the name says more than the id, " [image]" or
// " [text]" when the flag disagrees with the id, " (chat only)" for noTools.
wxString ModelRowLabel(const EndpointStore::ModelEntry& model);

std::vector<ChecklistRow> BuildChecklistRows(const std::vector<EndpointStore::ModelEntry>& models,
                                             const std::vector<std::string>& fetchedIds,
                                             const std::string& filter);

// Trimmed and lower-cased byte by byte, as the rows compare it.
std::string ChecklistFilter(const wxString& searchText);
