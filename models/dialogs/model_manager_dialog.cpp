/*
 * Lists the model files in the models folder, deletes them after a question, and adds new ones
 * from a pasted link. A link passes through three states: idle, checking while a detached thread
 * probes the address, and downloading once the user has agreed to the plan. Both workers report
 * back through events that carry a generation number, and a handler drops an event whose number or
 * state no longer fits. The workers share a life flag with the dialog, and the download also
 * shares a cancel flag. List rows and m_listedPaths run in parallel, so a row number is also the
 * index of its path.
 */
#include "models/dialogs/model_manager_dialog.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/app_folders.h"
#include "app/events.h"
#include "app/path_helpers.h"
#include "models/model_download.h"
#include "models/model_files.h"
#include "models/model_ids.h"
#include "models/model_link.h"
#include "models/model_manager_logic.h"
#include "platform/worker_count.h"
#include "settings/dark_title_bar.h"
#include "settings/themed_dialog_border.h"
#include "settings/themed_controls.h"
#include "widgets/ui_services.h"

namespace {

// What a probe worker needs; it owns its copy.
struct ThreadJobArgs {
    wxEvtHandler* target = nullptr;
    // Weak, so a running probe does not keep the flag alive; it travels with the raw target
    // pointer, which alone could not tell whether the dialog still exists.
    std::weak_ptr<bool> alive;
    std::string url;
    // The value of m_probeGeneration at the start, sent back unchanged so that OnProbeResult can
    // recognise an outdated answer.
    int generation = 0;
};

// Runs off the UI thread and touches no control: the result goes back as an event with the
// generation as its int, the address as its string and the probe as its payload. OnProbeResult
// reads the same three slots, so both ends must change together.
void ModelUrlProbeThreadProc(std::unique_ptr<ThreadJobArgs> args) {
    platform::WorkerScope scope;
    const ModelUrlProbe probe = ProbeModelUrl(args->url);
    auto* event = new wxThreadEvent(EVT_MODEL_URL_PROBED, -1);
    event->SetInt(args->generation);
    event->SetString(Utf8ToWx(args->url));
    event->SetPayload(probe);
    PostToAliveHandler(args->target, args->alive, event);
}

// The font is taken by value, so a caller can pass GetFont() and get a changed copy while the
// window keeps its own.
wxFont SizedFont(wxFont font, int points, wxFontWeight weight = wxFONTWEIGHT_NORMAL,
                 wxFontStyle style = wxFONTSTYLE_NORMAL) {
    font.SetPointSize(points);
    font.SetWeight(weight);
    font.SetStyle(style);
    return font;
}

// The refresh makes new colours show at once on a window that is already on screen, as when the
// download button turns into Cancel.
void Paint(wxWindow* window, const wxColour& back, const wxColour& fore) {
    window->SetBackgroundColour(back);
    window->SetForegroundColour(fore);
    window->Refresh();
}

}  // namespace

// These three are matched by id, as button events travel up from the panels to the dialog; the
// remaining handlers are bound in the constructor.
wxBEGIN_EVENT_TABLE(ModelManagerDialog, wxDialog)
    EVT_BUTTON(ModelManagerDialog::kRefreshId, ModelManagerDialog::OnRefresh)
        EVT_BUTTON(ModelManagerDialog::kOpenFolderId, ModelManagerDialog::OnOpenFolder)
            EVT_BUTTON(wxID_CLOSE, ModelManagerDialog::OnCloseButton) wxEND_EVENT_TABLE()

                ModelManagerDialog::ModelManagerDialog(wxWindow* parent, const ThemeData* theme,
                                                       std::string loadedModelPath,
                                                       std::string configuredModelPath)
    : ModelManagerDialog(parent, theme, std::move(loadedModelPath), std::move(configuredModelPath),
                         DefaultUiServices()) {}

// The theme is copied twice when given: m_palette always holds usable colours, while m_theme stays
// empty without a theme and so decides whether the theming steps run. Controls must exist before
// the binds below, which dereference the button, the field and the list.
ModelManagerDialog::ModelManagerDialog(wxWindow* parent, const ThemeData* theme, std::string loadedModelPath,
                                       std::string configuredModelPath, UiServices& ui)
    : wxDialog(parent, wxID_ANY, "Manage Models", wxDefaultPosition, wxSize(660, 580),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_loadedModelPath(std::move(loadedModelPath)),
      m_configuredModelPath(std::move(configuredModelPath)),
      m_ui(ui),
      m_palette(theme ? *theme : MakeDarkTheme()),
      m_freeSpace(SystemFreeSpaceSource()),
      m_contextMenu([](wxWindow* owner, wxMenu& menu, const wxPoint& at) {
          // Blocks until the menu closes and returns the chosen id, or wxID_NONE when it is
          // dismissed. Held as a callable, so the menu can be answered without showing one.
          return owner->GetPopupMenuSelectionFromUser(menu, at);
      }) {
    if (theme) m_theme = *theme;
    SetFont(SizedFont(GetFont(), 11));
    // Escape presses the Close button, so it goes through OnCloseButton and its question about a
    // running download.
    SetEscapeId(wxID_CLOSE);
    CreateControls();
    RefreshList();

    Bind(wxEVT_CLOSE_WINDOW, &ModelManagerDialog::OnClose, this);
    Bind(EVT_MODEL_URL_PROBED, &ModelManagerDialog::OnProbeResult, this);
    Bind(EVT_MODEL_DOWNLOAD_PROGRESS, &ModelManagerDialog::OnDownloadProgress, this);
    Bind(EVT_MODEL_DOWNLOAD_DONE, &ModelManagerDialog::OnDownloadDone, this);
    Bind(EVT_MODEL_DOWNLOAD_FAILED, &ModelManagerDialog::OnDownloadFailed, this);
    m_downloadButton->Bind(wxEVT_BUTTON, &ModelManagerDialog::OnDownloadClicked, this);
    // Enter in the field does the same as the button. The field is disabled outside the idle
    // state, so Enter can start a check but not cancel a download.
    m_linkField->Bind(wxEVT_TEXT_ENTER, &ModelManagerDialog::OnDownloadClicked, this);
    // A char hook sees the key before the focused control does, which lets the dialog catch Delete
    // for the list.
    Bind(wxEVT_CHAR_HOOK, &ModelManagerDialog::OnCharHook, this);
    m_list->Bind(wxEVT_CONTEXT_MENU, &ModelManagerDialog::OnListContextMenu, this);
    m_list->Bind(wxEVT_SIZE, &ModelManagerDialog::OnListSize, this);
    // Bound to the child that holds the rows, because mouse events do not travel up to the list as
    // command events do.
    ListArea()->Bind(wxEVT_MOTION, &ModelManagerDialog::OnListMouseMove, this);
    Bind(wxEVT_MENU, &ModelManagerDialog::OnDeleteModel, this, kDeleteMenuId);

    if (m_theme) KeepDarkTitleBar(this, WantsDarkTitleBar(m_theme->name));
    // The fallback palette stays as it is; a chosen theme is made legible.
    if (m_theme) KeepTextReadable(this);
    KeepThemedBorder(this, m_palette.border);
    // Sizing comes after all controls and fonts are set, and centring comes last because it
    // depends on the final size.
    GrowToFitContent(this);
    CentreOnParent();
}

// Neither worker is waited for. The life flag is cleared first, then a running download is told to
// stop; its cancel flag is shared, so the thread can still read it after the dialog has gone.
ModelManagerDialog::~ModelManagerDialog() {
    ClearAliveFlag(m_alive);
    if (m_cancel) m_cancel->store(true);
}

// Fonts derive from the dialog font, so the constructor sets that first. The content panel, and
// the list within it, take the spare height when the dialog grows; the footer keeps its own.
// Theming runs at the end because it touches nearly every control made here.
void ModelManagerDialog::CreateControls() {
    const ThemeData& p = m_palette;
    auto* outer = new wxBoxSizer(wxVERTICAL);

    m_content =
        new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    m_content->SetBackgroundColour(p.dialogBackground);
    auto* content = new wxBoxSizer(wxVERTICAL);

    m_folderLabel = new wxStaticText(m_content, wxID_ANY, Utf8ToWx("Models folder: " + GetModelsFolder()));
    m_folderLabel->SetFont(SizedFont(GetFont(), 10));
    m_folderLabel->SetForegroundColour(p.mutedText);
    content->Add(m_folderLabel, 0, wxEXPAND | wxBOTTOM, 12);

    // Single selection is what allows SelectedRow to return one number and the delete path to
    // handle one file.
    m_list = new wxListCtrl(m_content, wxID_ANY, wxDefaultPosition, wxSize(-1, 260),
                            wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_NONE);
    // A starting width only; FitNameColumn replaces it as soon as the list is filled.
    m_list->AppendColumn("Model", wxLIST_FORMAT_LEFT, 380);
    m_list->AppendColumn("Size", wxLIST_FORMAT_RIGHT, 100);
    content->Add(m_list, 1, wxEXPAND | wxBOTTOM, 12);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_refreshButton = MakePrimaryButton(m_content, kRefreshId, "Refresh", p);
    buttons->Add(m_refreshButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 14);
    m_hint = new wxStaticText(m_content, wxID_ANY, "Press Del or right-click to delete");
    m_hint->SetFont(SizedFont(GetFont(), 10, wxFONTWEIGHT_NORMAL, wxFONTSTYLE_ITALIC));
    m_hint->SetForegroundColour(p.mutedText);
    buttons->Add(m_hint, 0, wxALIGN_CENTER_VERTICAL);
    buttons->AddStretchSpacer();
    m_openFolderButton = MakePrimaryButton(m_content, kOpenFolderId, "Open folder", p);
    buttons->Add(m_openFolderButton, 0, wxALIGN_CENTER_VERTICAL);
    content->Add(buttons, 0, wxEXPAND | wxBOTTOM, 10);

    m_listStatus = new wxStaticText(m_content, wxID_ANY, wxEmptyString);
    m_listStatus->SetFont(SizedFont(GetFont(), 10));
    m_listStatus->SetForegroundColour(p.mutedText);
    content->Add(m_listStatus, 0, wxEXPAND | wxBOTTOM, 4);

    m_heading = new wxStaticText(m_content, wxID_ANY, "Add a model from a link");
    m_heading->SetFont(SizedFont(GetFont(), 10, static_cast<wxFontWeight>(600)));
    m_heading->SetForegroundColour(p.text);
    content->Add(m_heading, 0, wxTOP | wxBOTTOM, 6);

    auto* linkRow = new wxBoxSizer(wxHORIZONTAL);
    // Without wxTE_PROCESS_ENTER the field would not send the Enter event that the constructor
    // binds.
    m_linkField = new wxTextCtrl(m_content, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(-1, 30),
                                 wxBORDER_NONE | wxTE_PROCESS_ENTER);
    m_linkField->SetHint("Paste a Hugging Face link to a .gguf file");
    linkRow->Add(m_linkField, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    m_downloadButton = MakePrimaryButton(m_content, kDownloadId, "Download", p);
    linkRow->Add(m_downloadButton, 0, wxALIGN_CENTER_VERTICAL);
    content->Add(linkRow, 0, wxEXPAND | wxBOTTOM, 6);

    // The range of 100 matches the percentage that OnDownloadProgress clamps before setting it.
    m_progress = new wxGauge(m_content, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 6),
                             wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_progress->Hide();
    content->Add(m_progress, 0, wxEXPAND | wxBOTTOM, 4);

    m_downloadStatusText = "The file is saved to the models folder above.";
    m_downloadStatus = new wxStaticText(m_content, wxID_ANY, Utf8ToWx(m_downloadStatusText));
    m_downloadStatus->SetFont(SizedFont(GetFont(), 10));
    m_downloadStatus->SetForegroundColour(p.mutedText);
    // A small minimum width keeps a long message from widening the dialog; SetStatus wraps the
    // text to the panel instead.
    m_downloadStatus->SetMinSize(wxSize(40, -1));
    content->Add(m_downloadStatus, 0, wxEXPAND | wxBOTTOM, 4);

    m_content->SetSizer(content);
    outer->Add(m_content, 1, wxEXPAND | wxALL, 18);

    m_footer = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    m_footer->SetBackgroundColour(p.dialogBackground);
    auto* footer = new wxBoxSizer(wxHORIZONTAL);
    footer->AddStretchSpacer();
    m_closeButton = MakeSecondaryButton(m_footer, wxID_CLOSE, "Close", p);
    footer->Add(m_closeButton, 0, wxALIGN_CENTER_VERTICAL);
    m_footer->SetSizer(footer);
    outer->Add(m_footer, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 18);

    SetSizer(outer);
    Layout();
    if (m_theme) ApplyTheme();
}

// Requires m_theme to be set. The recursive pass gives broad colours to the whole tree, so the
// accent buttons, muted labels, field and list must be painted after it or they would lose their
// own.
void ModelManagerDialog::ApplyTheme() {
    const ThemeData& t = *m_theme;
    SetBackgroundColour(t.dialogBackground);
    ApplyThemeColoursRecursive(this, t.text, t.inputBackground, t.text);
    for (wxButton* button : {m_refreshButton, m_openFolderButton, m_downloadButton})
        Paint(button, t.accent, t.accentText);
    Paint(m_closeButton, t.dialogBackground, t.mutedText);
    for (wxStaticText* label : {m_folderLabel, m_hint, m_listStatus, m_downloadStatus})
        label->SetForegroundColour(t.mutedText);
    Paint(m_linkField, t.inputBackground, t.text);
    Paint(m_list, t.inputBackground, t.text);
    Refresh();
}

// Rebuilds rows and paths together, in the same order, which keeps the row number valid as an
// index. It drops the selection and writes the model count into the list status, so a caller with
// its own message or selection must set it afterwards.
void ModelManagerDialog::RefreshList() {
    m_list->DeleteAllItems();
    m_listedPaths.clear();
    for (const ModelListRow& row : MakeModelListRows(ListModelFiles())) {
        const long at = m_list->InsertItem(m_list->GetItemCount(), Utf8ToWx(row.label));
        m_list->SetItem(at, 1, Utf8ToWx(row.sizeText));
        m_listedPaths.push_back(row.path);
    }
    m_listStatus->SetLabel(Utf8ToWx(ModelCountText(m_list->GetItemCount())));
    // -2 is neither a row nor the -1 used for "no row", so the next mouse move always counts as a
    // change and sets the tooltip anew.
    m_hoveredRow = -2;
    m_list->UnsetToolTip();
    FitNameColumn();
}

// Gives the name column what the size column and a scroll bar leave over. With a client width of
// 600, a size column of 100 and a bar of 15 it gets 485; at a width of 250 only 135 would remain,
// so at normal scale the minimum of 160 applies.
void ModelManagerDialog::FitNameColumn() {
    if (!m_list || m_list->GetColumnCount() < 2) return;
    const int scrollBar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, m_list);
    const int fill = m_list->GetClientSize().x - m_list->GetColumnWidth(1) - scrollBar;
    m_list->SetColumnWidth(0, std::max(FromDIP(160), fill));
}

void ModelManagerDialog::OnListSize(wxSizeEvent& event) {
    event.Skip();
    // Deferred until the current size event has been handled, so the width is measured after the
    // list has arranged itself.
    CallAfter([this] { FitNameColumn(); });
}

// Acts only when the row under the pointer changes, so the tooltip is not reset on every small
// movement. The position is in the coordinates of the ListArea child, which the hit test expects.
void ModelManagerDialog::OnListMouseMove(wxMouseEvent& event) {
    event.Skip();
    int flags = 0;
    long row = m_list->HitTest(event.GetPosition(), flags);
    if (!(flags & wxLIST_HITTEST_ONITEM)) row = -1;
    if (row == m_hoveredRow) return;
    m_hoveredRow = static_cast<int>(row);
    if (row >= 0 && row < static_cast<long>(m_listedPaths.size())) {
        const std::string& path = m_listedPaths[static_cast<size_t>(row)];
        const size_t slash = path.find_last_of('/');
        // Shows the bare file name: "/models/a.gguf" gives "a.gguf", and a path without a slash is
        // shown whole.
        m_list->SetToolTip(Utf8ToWx(slash == std::string::npos ? path : path.substr(slash + 1)));
    } else {
        m_list->UnsetToolTip();
    }
}

// Takes the tallest child as the row area, since the header is a low strip. Falls back to the list
// itself when it has no children, so callers need no null check.
wxWindow* ModelManagerDialog::ListArea() const {
    // The report view's rows live in a child below the column header, and
    // hit tests and mouse events use that child's coordinates.
    wxWindow* area = nullptr;
    for (wxWindow* child : m_list->GetChildren())
        if (!area || child->GetSize().y > area->GetSize().y) area = child;
    return area ? area : m_list;
}

// Searching from -1 starts before the first row; the result is -1 when nothing is selected.
int ModelManagerDialog::SelectedRow() const {
    return static_cast<int>(m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
}

// A mouse click brings a screen position, and the row under it is selected first because
// OnDeleteModel works on the selection. The keyboard menu key brings wxDefaultPosition, so the
// menu opens at the row already selected. A click beside the rows opens nothing.
void ModelManagerDialog::OnListContextMenu(wxContextMenuEvent& event) {
    if (m_listedPaths.empty()) return;
    wxWindow* owner = m_list;
    wxPoint at;
    const wxPoint screen = event.GetPosition();
    if (screen != wxDefaultPosition) {
        owner = ListArea();
        at = owner->ScreenToClient(screen);
        int flags = 0;
        const long row = m_list->HitTest(at, flags);
        if (row < 0 || !(flags & wxLIST_HITTEST_ONITEM)) return;
        const long both = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED;
        m_list->SetItemState(row, both, both);
    } else {
        const int row = SelectedRow();
        if (row < 0) return;
        wxRect rect;
        // The rectangle is in list coordinates, which is why the owner stays the list in this
        // branch; a fixed spot near the corner serves if the row has no rectangle.
        at = m_list->GetItemRect(row, rect) ? rect.GetPosition() : wxPoint(8, 8);
    }
    wxMenu menu;
    menu.Append(kDeleteMenuId, "Delete model");
    if (m_contextMenu(owner, menu, at) == kDeleteMenuId) {
        wxCommandEvent chosen(wxEVT_MENU, kDeleteMenuId);
        OnDeleteModel(chosen);
    }
}

// Takes Delete only while the list has the focus and a row is selected. Elsewhere, as in the link
// field, the key must be skipped onwards or it would no longer edit text.
void ModelManagerDialog::OnCharHook(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_DELETE && m_list->GetItemCount() > 0 && FindFocus() == m_list &&
        SelectedRow() >= 0) {
        wxCommandEvent chosen(wxEVT_MENU, kDeleteMenuId);
        OnDeleteModel(chosen);
        return;
    }
    event.Skip();
}

// Shared by the menu and the Delete key, and checks the row again because a selection may be
// absent. The loaded model is refused before any question is asked.
void ModelManagerDialog::OnDeleteModel(wxCommandEvent&) {
    const int row = SelectedRow();
    if (row < 0 || row >= static_cast<int>(m_listedPaths.size())) {
        m_listStatus->SetLabel("Select a model to delete");
        return;
    }
    // Path and label are copies, because RefreshList empties both the vector and the rows while
    // they are still needed for the message.
    const std::string path = m_listedPaths[static_cast<size_t>(row)];
    const std::string label = WxToUtf8(m_list->GetItemText(row, 0));
    // This check is what protects the loaded model: on POSIX systems unlink can succeed on a file
    // that a process has open.
    if (IsSameModelFile(m_loadedModelPath, path)) {
        m_ui.ShowMessage(this,
                         "This model is currently loaded by llama-server.\n\nSwitch to another model before "
                         "deleting it.",
                         "Model In Use", wxOK | wxICON_INFORMATION);
        m_listStatus->SetLabel(Utf8ToWx("Cannot delete loaded model: " + label));
        return;
    }
    const int answer = m_ui.ShowMessage(this, DeleteModelQuestion(label, path, m_configuredModelPath),
                                        "Confirm Delete", wxYES_NO | wxICON_WARNING);
    if (answer != wxYES) return;
    if (::unlink(path.c_str()) == 0) {
        // The refresh comes first, since it would overwrite the "Deleted" message with the model
        // count.
        RefreshList();
        m_listStatus->SetLabel(Utf8ToWx("Deleted: " + label));
    } else {
        m_listStatus->SetLabel(
            Utf8ToWx("Failed to delete: " + label + " - file may be in use by llama-server"));
    }
}

void ModelManagerDialog::OnRefresh(wxCommandEvent&) {
    RefreshList();
}

void ModelManagerDialog::OnOpenFolder(wxCommandEvent&) {
    EnsureAppFolders();
    OpenFolderInExplorer(m_ui, this, GetModelsFolder(), "models folder");
}

// Keeps the plain text in m_downloadStatusText, because Wrap inserts line breaks into the label
// itself. The label must be set before wrapping, and the panel laid out after it, as the number of
// lines may have changed.
void ModelManagerDialog::SetStatus(const std::string& text, bool isError) {
    m_downloadStatusText = text;
    m_downloadStatusIsError = isError;
    m_downloadStatus->SetForegroundColour(isError ? m_palette.danger : m_palette.mutedText);
    m_downloadStatus->SetLabel(Utf8ToWx(text));
    wxWindow* panel = m_downloadStatus->GetParent();
    // The lower bound gives a usable wrap width even while the panel is very narrow or not yet
    // laid out.
    m_downloadStatus->Wrap(std::max(FromDIP(200), panel->GetClientSize().x));
    panel->Layout();
    m_downloadStatus->Refresh();
}

// The single place that matches the controls to the state. Idle opens the field and the button,
// checking locks both, and downloading locks the field but leaves the button on as Cancel. The
// gauge returns to zero on leaving a download, so the next one starts empty.
void ModelManagerDialog::SetDownloadState(int state) {
    m_downloadState = state;
    m_linkField->Enable(state == kIdle);
    m_downloadButton->Enable(state != kChecking);
    if (state == kDownloading) {
        m_downloadButton->SetLabel("Cancel");
        Paint(m_downloadButton, m_palette.danger, m_palette.dangerText);
    } else {
        m_downloadButton->SetLabel(state == kChecking ? "Checking..." : "Download");
        Paint(m_downloadButton, m_palette.accent, m_palette.accentText);
    }
    m_progress->Show(state == kDownloading);
    if (state != kDownloading) m_progress->SetValue(0);
    m_progress->GetParent()->Layout();
}

// Does not wait for the thread, which still holds its own reference to the flag. Raising the
// generation makes its late events stale: if run 3 is cancelled the counter becomes 4, and an
// event still carrying 3 is ignored.
void ModelManagerDialog::CancelDownload() {
    if (m_cancel) m_cancel->store(true);
    m_cancel.reset();
    ++m_downloadGeneration;
    SetDownloadState(kIdle);
}

// One handler with three meanings: cancel while downloading, nothing while checking, and otherwise
// a new check of the link in the field.
void ModelManagerDialog::OnDownloadClicked(wxCommandEvent&) {
    if (m_downloadState == kDownloading) {
        CancelDownload();
        SetStatus("Download cancelled.", false);
        return;
    }
    if (m_downloadState == kChecking) return;

    const ParsedModelLink link = ParseModelLink(WxToUtf8(m_linkField->GetValue()));
    if (!link.ok) {
        SetStatus(link.error, true);
        m_linkField->SetFocus();
        return;
    }
    EnsureAppFolders();
    const std::string destination = JoinPath(GetModelsFolder(), link.fileName);
    // An existing file is never fetched again or overwritten from here; it is selected if the list
    // shows it.
    if (LocalFileExists(destination)) {
        SelectModelPath(destination);
        SetStatus(link.fileName + " is already in your models folder.", false);
        return;
    }
    m_pendingFileName = link.fileName;
    m_pendingDestination = destination;
    // Must be raised before StartProbe, which copies the number into the job.
    ++m_probeGeneration;
    SetDownloadState(kChecking);
    SetStatus("Checking " + link.fileName + "...", false);
    StartProbe(link.url);
}

// The job is moved into a detached thread that nobody joins, so it holds copies and the weak flag,
// not references to the dialog's strings.
void ModelManagerDialog::StartProbe(const std::string& url) {
    auto args = std::make_unique<ThreadJobArgs>();
    args->target = this;
    args->alive = m_alive;
    args->url = url;
    args->generation = m_probeGeneration;
    try {
        std::thread(ModelUrlProbeThreadProc, std::move(args)).detach();
    } catch (const std::system_error&) {
        // std::thread throws when no thread can be started. No probe event will follow then, so
        // without this reset the field and button would stay locked in "Checking...".
        SetDownloadState(kIdle);
        SetStatus("Could not start checking the link.", true);
    }
}

// Takes the answer only for the newest check and only while still checking. It then plans with the
// size and free space, asks the user, and starts the download; every way out before that returns
// to idle so the controls unlock.
void ModelManagerDialog::OnProbeResult(wxThreadEvent& event) {
    if (event.GetInt() != m_probeGeneration || m_downloadState != kChecking) return;
    const ModelUrlProbe probe = event.GetPayload<ModelUrlProbe>();
    const std::string url = WxToUtf8(event.GetString());
    if (!probe.ok) {
        SetDownloadState(kIdle);
        SetStatus(probe.message, true);
        return;
    }
    const std::string folder = GetModelsFolder();
    const LinkDownloadPlan plan =
        PlanLinkDownload(m_pendingFileName, probe.size, m_freeSpace(folder), folder);
    if (plan.refused) {
        SetDownloadState(kIdle);
        SetStatus(plan.refusal, true);
        return;
    }
    if (m_ui.ShowMessage(this, plan.question, "Download Model", wxYES_NO | wxICON_QUESTION) != wxYES) {
        SetDownloadState(kIdle);
        SetStatus("Download not started.", false);
        return;
    }
    // Each run gets a fresh flag, so a cancelled earlier thread keeps seeing its own true value
    // and cannot be revived by a new download.
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    // Raised before the thread is built, because the thread takes the number for its events.
    ++m_downloadGeneration;
    SetDownloadState(kDownloading);
    SetStatus("Downloading " + m_pendingFileName + "...", false);
    auto* thread = new DownloadThread(this, url, m_pendingDestination, plan.expectedSize, m_cancel, m_alive,
                                      m_downloadGeneration, plan.sizeExact);
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        // A thread that did not start is still owned here and has to be deleted by hand.
        delete thread;
        m_cancel.reset();
        SetDownloadState(kIdle);
        SetStatus("Could not start the download.", true);
    }
}

void ModelManagerDialog::OnDownloadProgress(wxCommandEvent& event) {
    if (event.GetInt() != m_downloadGeneration || m_downloadState != kDownloading) return;
    const long percent = event.GetExtraLong();
    // The gauge accepts only 0 to 100, while the text receives the raw number: a percent of -1
    // leaves the bar at 0 and still reaches ManagerProgressText as -1.
    m_progress->SetValue(static_cast<int>(std::clamp(percent, 0L, 100L)));
    SetStatus(ManagerProgressText(m_pendingFileName, static_cast<int>(percent), WxToUtf8(event.GetString())),
              false);
}

// The order matters: the list is rebuilt first so that the new file has a row to select, and the
// pending name and destination are still those of this run because a new link is accepted only
// when idle.
void ModelManagerDialog::OnDownloadDone(wxCommandEvent& event) {
    if (event.GetInt() != m_downloadGeneration || m_downloadState != kDownloading) return;
    m_cancel.reset();
    SetDownloadState(kIdle);
    m_linkField->Clear();
    RefreshList();
    SelectModelPath(m_pendingDestination);
    SetStatus("Downloaded " + m_pendingFileName + ". It's now in your model picker.", false);
}

// The same test also drops a failure reported by a cancelled run, so "Download cancelled." is not
// replaced by an error.
void ModelManagerDialog::OnDownloadFailed(wxCommandEvent& event) {
    if (event.GetInt() != m_downloadGeneration || m_downloadState != kDownloading) return;
    m_cancel.reset();
    SetDownloadState(kIdle);
    SetStatus(FlattenFailureText(WxToUtf8(event.GetString())), true);
}

// Selects the first row that matches and scrolls it into view. With no match the selection stays
// as it was and nothing is reported.
void ModelManagerDialog::SelectModelPath(const std::string& path) {
    for (size_t i = 0; i < m_listedPaths.size(); ++i) {
        if (!SamePath(m_listedPaths[i], path)) continue;
        const long row = static_cast<long>(i);
        const long both = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED;
        m_list->SetItemState(row, both, both);
        m_list->EnsureVisible(row);
        return;
    }
}

// EndModal is valid only during a modal run; a modeless dialog is hidden instead, with the same
// return code.
void ModelManagerDialog::OnCloseButton(wxCommandEvent&) {
    if (!ConfirmCloseWhileDownloading()) return;
    if (IsModal()) {
        EndModal(wxID_CLOSE);
    } else {
        SetReturnCode(wxID_CLOSE);
        Hide();
    }
}

// A close that cannot be vetoed skips the question, and the destructor then stops the download.
// Otherwise the event is passed on so the default close handling runs.
void ModelManagerDialog::OnClose(wxCloseEvent& event) {
    if (event.CanVeto() && !ConfirmCloseWhileDownloading()) {
        event.Veto();
        return;
    }
    event.Skip();
}

// Only a download needs the question; a running check can simply be left behind. After a yes the
// state is idle, so a second call during the same close asks nothing.
bool ModelManagerDialog::ConfirmCloseWhileDownloading() {
    if (m_downloadState != kDownloading) return true;
    const int answer = m_ui.ShowMessage(this,
                                        "A model is still downloading. Closing this window cancels the "
                                        "download.\n\nCancel the download and close?",
                                        "Download in Progress", wxYES_NO | wxICON_WARNING);
    if (answer != wxYES) return false;
    // The download may have ended while the question was open, leaving no cancel flag;
    // CancelDownload tests for that and just returns to idle.
    CancelDownload();
    return true;
}
