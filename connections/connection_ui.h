#pragma once

// What the connection dialogs show their questions and sub-dialogs through:
// message boxes go to the window's UiServices; the service-key dialogs and
// the connection wizard run modally through `runModal` (plain ShowModal in
// the product, a script in tests); the wizard is built and read by
// `runWizard`.

#include <functional>
#include <string>

#include <wx/string.h>

#include "transport/endpoint_store.h"

struct ThemeData;
class SecretsStore;
class UiServices;
class wxDialog;
class wxWindow;

// What the wizard is opened with, in the wizard's own order.
struct WizardRequest {
    wxWindow* parent = nullptr;
    wxString title;
    EndpointStore::Endpoint start;
    SecretsStore* secrets = nullptr;
    const ThemeData* theme = nullptr;
    bool isNew = true;
    EndpointStore* store = nullptr;
    wxString modelQuery;
    UiServices* ui = nullptr;  // the wizard's message boxes; filled by ConnectionUi
};

// How it ended: the modal result, and on 5100 the model selection it handed
// back ("remote:" + connection id + "/" + model id; empty for a plain save).
struct WizardOutcome {
    int result = 0;
    std::string selection;
};

struct ConnectionUi {
    UiServices* ui = nullptr;
    std::function<int(wxDialog&)> runModal;
    std::function<WizardOutcome(const WizardRequest&, const std::function<int(wxDialog&)>&)> runWizard;

    int RunModal(wxDialog& dialog) const;
    WizardOutcome RunWizard(const WizardRequest& request) const;
};

// Message boxes through `ui`, dialogs by plain ShowModal, the real wizard.
ConnectionUi DefaultConnectionUi(UiServices& ui);

// The product's wizard: builds it from the request and runs it through
// `runModal`.
WizardOutcome RunConnectionWizard(const WizardRequest& request,
                                  const std::function<int(wxDialog&)>& runModal);
