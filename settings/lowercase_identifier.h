#pragma once

#include <wx/string.h>

// Provider names, key names and connection ids: not empty, and only 'a'-'z',
// '0'-'9' and '_'.
bool IsLowercaseIdentifier(const wxString& text);
