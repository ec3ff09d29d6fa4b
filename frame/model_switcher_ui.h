#pragma once

// What the model switcher shows besides transcript lines and message boxes
// (those go through UiServices): the picker's popup menu and the two model
// dialogs. The product shows the real ones; a test gives its own, so it can
// pick a menu item or finish a dialog without a person at the screen.

#include <string>

#include <wx/defs.h>
#include <wx/gdicmn.h>

class UiServices;
class wxMenu;
class wxWindow;
struct ThemeData;

class ModelSwitcherUi {
public:
    // How the first-run downloader ended: wxID_OK with the downloaded
    // model's path, or anything else without a download.
    struct DownloaderOutcome {
        int result = wxID_CANCEL;
        std::string modelPath;
    };

    virtual ~ModelSwitcherUi() = default;

    // Pops `menu` up at `where` (client coordinates of `window`) and returns
    // once it closed. A chosen item's event reaches the menu's own handler.
    virtual void PopupMenu(wxWindow& window, wxMenu& menu, const wxPoint& where);
    // "Manage Models", modal over `parent`; the server's model cannot be
    // deleted there, the selected one is named in its delete question.
    virtual int RunManageModels(wxWindow& parent, UiServices& ui, const ThemeData* theme,
                                const std::string& loadedModel, const std::string& selectedModel);
    // The downloader in its first-run mode, modal over `parent`.
    virtual DownloaderOutcome RunFirstRunDownloader(wxWindow& parent, UiServices& ui, const ThemeData* theme);
};

// The product's: the toolkit's popup menu and the real dialogs.
ModelSwitcherUi& DefaultModelSwitcherUi();
