// Process entry: no assertion dialogs, informational toolkit log, the font
// map started, then the toolkit's main loop with MyApp.

#include <clocale>

#include <pango/pangocairo.h>
#include <wx/app.h>
#include <wx/log.h>

#include "app/my_app.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv) {
    // Numbers are formatted and parsed in the C locale whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
    // The window's first text waits for the font configuration, which the
    // font map reads on a thread of its own once it exists: made here, it
    // reads while the toolkit opens the display and builds the window. It is
    // this thread's map, the one the toolkit then takes for every widget.
    pango_cairo_font_map_get_default();
    return wxEntry(argc, argv);
}
