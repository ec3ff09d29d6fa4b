#pragma once

// Before the connections list or the wizard opens: a connections or keys
// file that failed to load is never saved over behind the user's back. The
// user retries reading it, starts fresh (the next save replaces it) or
// cancels (nothing opens).

#include <string>

#include <wx/string.h>

class EndpointStore;
class SecretsStore;
class UiServices;
class wxWindow;

// The connections prompt first, then the keys prompt; false when the user
// cancelled either.
bool CheckSettingsLoaded(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets, UiServices& ui);

// Asks until the store loads, the user starts fresh (true) or cancels
// (false). A null store, or one that loaded, gives true at once.
bool PromptEndpointsLoadFailure(wxWindow* parent, EndpointStore* store, const wxString& what,
                                const std::string& path, UiServices& ui);
bool PromptSecretsLoadFailure(wxWindow* parent, SecretsStore* store, const wxString& what,
                              const std::string& path, UiServices& ui);
