#pragma once

// The plain-text form in which the connection wizard edits a connection's
// models, one model per line:
//
//   gpt-4o
//   openai/gpt-image-1 [text] [no-tools]
//   my-model = "My \"own\" model" [image]
//
// An optional "= name" (plain or quoted with backslash escapes) names the
// model; trailing tags set its flags. Reading never fails: lines it cannot
// use are skipped.

#include <string>
#include <vector>

#include <wx/string.h>

#include "transport/endpoint_store.h"

// Entries in first-seen order; a later line for the same id replaces the
// earlier line's name and flags in its place.
std::vector<EndpointStore::ModelEntry> ParseModelIdLines(const wxString& text);

// One line per entry shown in the picker; hidden entries are left out.
wxString FormatModelIdLines(const std::vector<EndpointStore::ModelEntry>& models);

// White space of every kind off both ends, as UTF-8.
std::string TrimToUtf8(const wxString& text);
