// Process entry: no assertion dialogs, informational toolkit log, then the
// toolkit's main loop with MyApp.

#include <clocale>

#include <wx/app.h>
#include <wx/log.h>

#include "app/my_app.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv) {
    // Numbers are formatted and parsed in the C locale whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
