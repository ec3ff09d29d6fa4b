#pragma once

// The two ways into connection setup, each behind the check of saved
// settings that failed to load: the connections list, and the wizard for
// one named provider (the agent's connection command).

#include <string>

#include "connections/connection_ui.h"

struct ThemeData;
class EndpointStore;
class SecretsStore;
class wxWindow;

// The wizard for "openai", "openrouter" or "custom" (exactly): true when it
// saved. `selection` (may be null) receives the model it handed back, empty
// when none. Any other provider, no connection store, or a cancelled load
// prompt gives false and shows nothing further.
bool RunConnectionSetup(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets,
                        const ThemeData& theme, const std::string& provider, const std::string& modelQuery,
                        std::string* selection, const ConnectionUi& ui);

// The connections list: its modal result (5100 with `selection` filled when
// a wizard handed back a model), or 0 when the load prompt was cancelled.
int ShowConnectionsList(wxWindow* parent, EndpointStore* endpoints, SecretsStore* secrets,
                        const ThemeData& theme, std::string* selection, const ConnectionUi& ui);
