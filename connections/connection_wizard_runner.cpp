// The connection wizard as the list and the setup command open it.

#include "connections/connection_ui.h"

#include <wx/defs.h>

WizardOutcome RunConnectionWizard(const WizardRequest&, const std::function<int(wxDialog&)>&) {
    // The wizard joins here once it is built; until then nothing is saved.
    return {wxID_CANCEL, std::string()};
}
