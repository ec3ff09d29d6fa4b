// The wizard's construction, pages, geometry and status line.

#include "app/glyphs.h"
#include "connections/endpoint_edit_dialog.h"

#include <algorithm>

#include <gtk/gtk.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/display.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/simplebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/events.h"
#include "app/path_helpers.h"
#include "connections/connection_url.h"
#include "connections/model_id_text.h"
#include "connections/wizard_primary_button.h"
#include "connections/wizard_texts.h"
#include "settings/dark_title_bar.h"
#include "settings/themed_dialog_border.h"
#include "settings/themed_controls.h"
#include "settings/wheel_filter.h"

namespace {

// Builds one scrolling wizard page and hands back, through content, the sizer its controls go
// into. Callers fill that inner sizer and need no margin of their own: the outer sizer puts 12 DIP
// around it.
wxScrolledWindow* MakePage(wxWindow* parent, wxBoxSizer*& content) {
    auto* page =
        new wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL);
    // A horizontal rate of 0 turns sideways scrolling off although the window has wxHSCROLL;
    // vertically the page moves in steps of 12 DIP.
    page->SetScrollRate(0, page->FromDIP(12));
    // A scrollbar that shows only under a moving pointer leaves a page cut
    // at the status line looking whole: this one stays while it is needed.
    if (auto* scrolled =
            GTK_IS_SCROLLED_WINDOW(page->GetHandle()) ? GTK_SCROLLED_WINDOW(page->GetHandle()) : nullptr)
        gtk_scrolled_window_set_overlay_scrolling(scrolled, FALSE);
    // Only the outer sizer is attached to the page. It owns the inner one, so a caller must
    // neither delete content nor set it on another window.
    auto* outer = new wxBoxSizer(wxVERTICAL);
    content = new wxBoxSizer(wxVERTICAL);
    outer->Add(content, 1, wxEXPAND | wxALL, page->FromDIP(12));
    page->SetSizer(outer);
    return page;
}

// Wrap puts the line breaks in once, for the width given here; a later resize does not wrap the
// text again. The small explicit minimum width lets the page get narrower than the text, and -1
// leaves the height to the label's best size, so wrapped lines still get their room.
wxStaticText* AddWrappedLabel(wxWindow* parent, wxSizer* sizer, const wxString& text, int wrapDip = 560) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    label->SetMinSize(wxSize(parent->FromDIP(40), -1));
    label->Wrap(parent->FromDIP(wrapDip));
    sizer->Add(label, 0, wxEXPAND | wxTOP | wxBOTTOM, parent->FromDIP(6));
    return label;
}

// For one-line texts of unknown length: the end is replaced by an ellipsis when the line is too
// narrow, and the 40 DIP minimum keeps a long text from widening the page.
wxStaticText* MakeStatusLine(wxWindow* parent, const wxString& name) {
    auto* line = new wxStaticText(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxST_ELLIPSIZE_END, name);
    line->SetMinSize(wxSize(parent->FromDIP(40), -1));
    return line;
}

}  // namespace

// Runs in a fixed order: build both pages, put in the start values, bind the handlers, then run
// the update functions, size the dialog and turn to the first page to show. The start values go in
// before any handler is bound, so filling the fields is not taken for an edit by the user.
EndpointEditDialog::EndpointEditDialog(wxWindow* parent, const wxString& title,
                                       const EndpointStore::Endpoint& start, SecretsStore* secrets,
                                       const ThemeData& theme, bool isNew, EndpointStore* endpoints,
                                       const wxString& modelQuery, UiServices& ui)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_secrets(secrets),
      m_endpoints(endpoints),
      m_theme(theme),
      m_ui(ui),
      m_models(start.models),
      m_extraHeaders(start.extraHeaders),
      m_startDisplayName(Utf8ToWx(start.displayName)),
      m_storedDialect(start.reasoningDialect),
      m_editing(!isNew),
      m_isNew(isNew) {
    // Stays empty unless the store already holds a connection with the start id, so a non-empty
    // value means that there is a stored entry behind this dialog.
    if (m_endpoints && m_endpoints->Find(start.id)) m_loadedId = start.id;
    // Read once at opening; the provider and key names offered below come from this copy. With a
    // null store it stays empty.
    if (m_secrets) m_secretList = m_secrets->List();

    SetBackgroundColour(theme.dialogBackground);
    // Set before the children are created, because they inherit the dialog's font and the bold
    // title is derived from it.
    wxFont font = GetFont();
    font.SetPointSize(11);
    SetFont(font);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    m_title = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "title");
    wxFont bold = m_title->GetFont();
    bold.SetNumericWeight(700);
    m_title->SetFont(bold);
    outer->Add(m_title, 0, wxEXPAND | wxALL, FromDIP(12));

    m_book = new wxSimplebook(this, wxID_ANY);
    m_book->SetInternalBorder(0);
    // The explicit minimum takes the place of the pages' best size, so the dialog can become
    // smaller than their content; the pages then scroll.
    m_book->SetMinSize(FromDIP(wxSize(100, 100)));
    outer->Add(m_book, 1, wxEXPAND);

    // Both pages are built whichever one is shown first: the start values, the colours and each
    // layout pass touch controls on both.
    BuildPage1();
    BuildPage2();
    m_book->AddPage(m_page1, "Connection", true);
    m_book->AddPage(m_page2, "Models");

    // Start values of page 1.
    m_displayName->ChangeValue(Utf8ToWx(start.displayName));
    m_connectionId->ChangeValue(Utf8ToWx(start.id));
    // The id can be chosen only while adding; an existing connection keeps the one it has.
    m_connectionId->Enable(isNew);
    m_baseUrl->ChangeValue(Utf8ToWx(start.baseUrl));
    m_chatPath->ChangeValue(Utf8ToWx(start.chatPath));
    // Lists each provider once, in the order first met: entries for a, b and a again give the rows
    // a, b.
    std::vector<std::string> providers;
    for (const auto& entry : m_secretList)
        if (std::find(providers.begin(), providers.end(), entry.provider) == providers.end())
            providers.push_back(entry.provider);
    for (const std::string& p : providers) m_savedConnection->Append(Utf8ToWx(p));
    // The box accepts free text, so the stored provider name is shown even when the key store has
    // no entry for it.
    m_savedConnection->ChangeValue(Utf8ToWx(start.secretProvider));
    // Offers only the key names filed under the provider shown beside it.
    for (const auto& entry : m_secretList)
        if (entry.provider == start.secretProvider) m_keyName->Append(Utf8ToWx(entry.key));
    m_keyName->ChangeValue(Utf8ToWx(start.secretKey));
    (start.authScheme == EndpointStore::AuthScheme::None      ? m_authNone
     : start.authScheme == EndpointStore::AuthScheme::XApiKey ? m_authXApiKey
                                                              : m_authBearer)
        ->SetValue(true);
    (start.protocol == kToolProtocolXml ? m_protocolXml : m_protocolNative)->SetValue(true);
    // The numbers are rows of the list filled in BuildPage1 and must follow its order:
    // "openrouter" selects row 2. An empty or unknown value shows as row 0, Auto, while
    // m_storedDialect still holds the text that was read.
    const std::string& d = start.reasoningDialect;
    m_reasoningFormat->SetSelection(d == "openai" ? 1 : d == "openrouter" ? 2 : d == "template" ? 3 : 0);
    m_search->ChangeValue(modelQuery);
    m_modelIdText->ChangeValue(FormatModelIdLines(m_models));

    // Status row and buttons.
    auto* statusRow = new wxBoxSizer(wxHORIZONTAL);
    m_status = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "status");
    // The explicit minimum replaces the label's own best size, so the row keeps its height whether
    // the status is empty or wrapped and the buttons below do not jump.
    m_status->SetMinSize(FromDIP(wxSize(100, 44)));
    statusRow->Add(m_status, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(8));
    m_details = MakeSecondaryButton(this, wxID_ANY, "Details...", theme);
    m_details->SetName("details");
    // Hidden until ShowStatus has a text whose label asks for it.
    m_details->Hide();
    statusRow->Add(m_details, 0, wxALIGN_CENTER_VERTICAL);
    outer->Add(statusRow, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(12));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_back = MakeSecondaryButton(this, wxID_ANY, "Back", theme);
    m_back->SetName("back");
    buttons->Add(m_back, 0, wxALIGN_CENTER_VERTICAL);
    buttons->AddStretchSpacer();
    m_cancel = MakeSecondaryButton(this, kCancelButtonId, "Cancel", theme);
    m_cancel->SetName("cancel");
    buttons->Add(m_cancel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(10));
    m_save = MakeSecondaryButton(this, wxID_ANY, "Save", theme);
    m_save->SetName("save");
    m_save->SetToolTip("Save the checked models and connection without changing the current chat's model");
    buttons->Add(m_save, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(10));
    m_primary = MakeWizardPrimaryButton(this, kPrimaryButtonId, "Connect", theme, 32);
    m_primary->SetName("primary");
    m_primary->SetDefault();
    buttons->Add(m_primary, 0, wxALIGN_CENTER_VERTICAL);
    outer->Add(buttons, 0, wxEXPAND | wxALL, FromDIP(12));
    SetSizer(outer);
    KeepThemedBorder(this, theme.border);
    // Escape and the window's close box press the button with this id. Cancel has its own id here,
    // not wxID_CANCEL, so the dialog has to be told which one it is.
    SetEscapeId(kCancelButtonId);

    // Comes after the last control is created and filled: handlers may reach any of them.
    BindReactions();
    // The toolkit gives a control its font by the frame that first draws
    // it; a busy event loop can run the queued relayout before that frame.
    // The pages' next paint lays them out once more.
    for (wxWindow* drawn :
         {static_cast<wxWindow*>(m_page1), static_cast<wxWindow*>(m_page2), m_advanced->GetPane()})
        drawn->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
            // Lets the toolkit go on with its own painting; this handler only watches for the
            // moment.
            event.Skip();
            if (!m_relayoutOnPaint) return;
            // Cleared before the work is queued: the first of the three windows to paint uses the
            // flag up, and the repaint caused by the new layout does not start another round.
            m_relayoutOnPaint = false;
            // Sizes are not changed in the middle of a paint; the work waits for the event loop.
            CallAfter([this] {
                ResizeForPage();
                LayOutPagesNow();
            });
        });

    // Construction sequence.
    m_provider->SetSelection(ProviderIndexFromHost(start.baseUrl));
    m_provider->Enable(isNew);
    UpdateRequestPreview();
    UpdateKeyFieldsEnabled();
    UpdateKeyStatus();
    // Page 1 is still selected here, so the text is filed under page 1. When editing, the turn to
    // page 2 below replaces it on screen with that page's own text.
    SetStatus("Connect to check your credentials and load models.");
    RefreshModelList();
    // Row 2 is the custom service. Its base URL can be typed only inside the Advanced pane, so the
    // pane starts open.
    if (m_provider->GetSelection() == 2) m_advanced->Expand();

    // The size wished for is cut to nine tenths of the screen's usable area. At 100% scaling, an
    // area of 1024 x 600 allows 921 x 540, so the dialog opens at 700 x 540.
    wxSize size = FromDIP(wxSize(700, 560));
    // The parent's screen is asked for, since the dialog has not been placed yet. When no screen
    // is found, the size stays uncut.
    const int display = wxDisplay::GetFromWindow(parent ? parent : this);
    if (display != wxNOT_FOUND) {
        const wxRect area = wxDisplay(static_cast<unsigned>(display)).GetClientArea();
        size.x = std::min(size.x, area.width * 9 / 10);
        size.y = std::min(size.y, area.height * 9 / 10);
    }
    SetSize(size);
    // The minimum may not exceed the size just set: on an area 400 high the dialog is 360 high,
    // and the minimum becomes 360 instead of 400.
    SetMinSize(wxSize(std::min(FromDIP(480), size.x), std::min(FromDIP(400), size.y)));
    Layout();

    if (m_editing) {
        ShowPage(1);
        // The catalogue is fetched unasked only when the request can be made: no authentication is
        // chosen, or a key is at hand. Otherwise the user is pointed to the Connection... button.
        if (NoAuthChosen() || !EffectiveApiKey().empty()) {
            m_connectionLine->SetLabelText("Loading the model catalog...");
            // From the event loop, once the modal loop has started.
            CallAfter([this] {
                // The call is queued, so a fetch may have begun before it runs; that one is left
                // to finish and no second is started.
                if (!m_gen.FetchRunning()) OnConnect();
            });
        } else {
            m_connectionLine->SetLabelText(
                Utf8ToWx(GLYPH_CROSS " No saved key for this connection. Click Connection... to paste one."));
            // Page 2 is selected by now, so this text is filed under page 2.
            SetStatus("Your checked models are shown. Refreshing the catalog needs an API key.");
        }
    } else {
        ShowPage(0);
        m_apiKey->SetFocus();
    }

    // Has to follow the creation of all controls, since it colours the whole window tree and then
    // single controls by name.
    ApplyColours();
    KeepWheelForPage(this);
    KeepDarkTitleBar(this, WantsDarkTitleBar(theme.name));
}

// The flag is shared, so a worker holding a copy of the pointer can still read it after the dialog
// is gone. It is cleared here, before the members and the wxDialog base are taken down.
EndpointEditDialog::~EndpointEditDialog() {
    ClearAliveFlag(m_alive);
}

// Creates the controls of page 1 but puts in no stored values; the constructor does that
// afterwards. Rows of the choices are referred to by number elsewhere, so reordering them changes
// what a number selects.
void EndpointEditDialog::BuildPage1() {
    wxBoxSizer* sizer = nullptr;
    m_page1 = MakePage(m_book, sizer);
    wxWindow* p = m_page1;
    AddWrappedLabel(p, sizer, "Provider");
    m_provider = new wxChoice(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                              wxDefaultValidator, "provider");
    // The constructor selects by row and treats row 2 as the custom service; a new provider put
    // before it would shift that number.
    m_provider->Append("OpenAI");
    m_provider->Append("OpenRouter");
    m_provider->Append("Custom compatible service");
    sizer->Add(m_provider, 0, wxEXPAND);
    AddWrappedLabel(p, sizer, "API key");
    m_apiKey = new wxTextCtrl(p, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD,
                              wxDefaultValidator, "api_key");
    m_apiKey->SetHint("Paste your API key, or leave blank to use your saved key");
    sizer->Add(m_apiKey, 0, wxEXPAND);
    m_showKey = new wxCheckBox(p, wxID_ANY, "Show key", wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "show_key");
    sizer->Add(m_showKey, 0, wxTOP, FromDIP(6));
    m_keyPage = MakeSecondaryButton(p, wxID_ANY, "Get an API key in your browser", m_theme);
    m_keyPage->SetName("key_page");
    sizer->Add(m_keyPage, 0, wxTOP, FromDIP(6));
    m_keyStatus = MakeStatusLine(p, "key_status");
    sizer->Add(m_keyStatus, 0, wxEXPAND | wxTOP, FromDIP(8));
    // Texts collected in this list get the muted colour in ApplyColours, after its general pass
    // has given them the normal one.
    m_mutedTexts.push_back(m_keyStatus);
    m_mutedTexts.push_back(
        AddWrappedLabel(p, sizer, "Your key stays out of chat and is saved when you finish setup.", 600));

    // Without wxCP_NO_TLW_RESIZE the GTK pane shrinks the whole dialog to
    // its minimum on every toggle; ResizeForPage sizes it instead.
    m_advanced =
        new wxCollapsiblePane(p, wxID_ANY, "Advanced", wxDefaultPosition, wxDefaultSize,
                              wxCP_DEFAULT_STYLE | wxCP_NO_TLW_RESIZE, wxDefaultValidator, "advanced");
    sizer->Add(m_advanced, 0, wxEXPAND | wxTOP, FromDIP(12));
    // Everything under Advanced must have this inner window as its parent, not the page: only its
    // children fold away with it.
    wxWindow* pane = m_advanced->GetPane();
    auto* paneSizer = new wxBoxSizer(wxVERTICAL);
    // Labels stand in the first column and fields in the second, which takes all spare width.
    // Cells are filled in order of adding, so each row has to add exactly two items.
    auto* grid = new wxFlexGridSizer(2, FromDIP(8), FromDIP(8));
    grid->AddGrowableCol(1);
    auto addRow = [&](const wxString& label, wxWindow* control) {
        grid->Add(new wxStaticText(pane, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(control, 1, wxEXPAND);
    };
    auto text = [&](const char* name) {
        return new wxTextCtrl(pane, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, name);
    };
    m_displayName = text("display_name");
    addRow("Display name", m_displayName);
    m_connectionId = text("connection_id");
    addRow("Connection id", m_connectionId);
    m_baseUrl = text("base_url");
    addRow("Base URL", m_baseUrl);
    // Beside the field, shown only for a base URL ending in /v1.
    auto* version = new wxBoxSizer(wxVERTICAL);
    m_versionNote = new wxStaticText(pane, wxID_ANY, kDoubledVersionNote, wxDefaultPosition, wxDefaultSize, 0,
                                     "version_note");
    m_versionNote->Wrap(FromDIP(400));
    version->Add(m_versionNote, 0, wxEXPAND | wxBOTTOM, FromDIP(4));
    m_dropVersion = MakeSecondaryButton(pane, wxID_ANY, "Drop /v1 from the Base URL", m_theme);
    m_dropVersion->SetName("drop_version");
    version->Add(m_dropVersion, 0);
    m_versionNote->Hide();
    m_dropVersion->Hide();
    // An empty cell for the label column. Without it the note would land under the labels and
    // every later row would be shifted by one cell.
    grid->Add(0, 0);
    grid->Add(version, 1, wxEXPAND);
    m_chatPath = text("chat_path");
    addRow("Chat path", m_chatPath);
    // This box and the key name box below take typed text as well as a choice, so a name that is
    // not in the store yet can be entered.
    m_savedConnection = new wxComboBox(pane, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                       nullptr, wxCB_DROPDOWN, wxDefaultValidator, "saved_connection");
    addRow("Saved connection", m_savedConnection);
    m_keyName = new wxComboBox(pane, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                               wxCB_DROPDOWN, wxDefaultValidator, "key_name");
    addRow("Key name", m_keyName);

    auto* auth = new wxBoxSizer(wxVERTICAL);
    // wxRB_GROUP opens a group, and the radio buttons created after it without the flag join it.
    // The creation order of these three therefore matters.
    m_authBearer = new wxRadioButton(pane, wxID_ANY, "Bearer token", wxDefaultPosition, wxDefaultSize,
                                     wxRB_GROUP, wxDefaultValidator, "auth_bearer");
    m_authXApiKey = new wxRadioButton(pane, wxID_ANY, "x-api-key header", wxDefaultPosition, wxDefaultSize, 0,
                                      wxDefaultValidator, "auth_x_api_key");
    m_authNone = new wxRadioButton(pane, wxID_ANY, "No authentication (local server)", wxDefaultPosition,
                                   wxDefaultSize, 0, wxDefaultValidator, "auth_none");
    for (wxRadioButton* b : {m_authBearer, m_authXApiKey, m_authNone}) auth->Add(b, 0, wxBOTTOM, FromDIP(4));
    grid->Add(new wxStaticText(pane, wxID_ANY, "Authentication"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(auth, 1, wxEXPAND);

    auto* protocol = new wxBoxSizer(wxVERTICAL);
    // Opens a second group. Without the flag these buttons would join the authentication group,
    // and choosing a protocol would clear the chosen authentication.
    m_protocolNative = new wxRadioButton(pane, wxID_ANY, "Native function calls", wxDefaultPosition,
                                         wxDefaultSize, wxRB_GROUP, wxDefaultValidator, "protocol_native");
    m_protocolXml = new wxRadioButton(pane, wxID_ANY, "XML fallback", wxDefaultPosition, wxDefaultSize, 0,
                                      wxDefaultValidator, "protocol_xml");
    for (wxRadioButton* b : {m_protocolNative, m_protocolXml}) protocol->Add(b, 0, wxBOTTOM, FromDIP(4));
    grid->Add(new wxStaticText(pane, wxID_ANY, "Tool protocol"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(protocol, 1, wxEXPAND);

    // The order of the entries must match the row numbers that the constructor derives from the
    // stored dialect.
    m_reasoningFormat = new wxChoice(pane, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                     wxDefaultValidator, "reasoning_format");
    for (const char* c : {"Auto (detect from host)", "OpenAI", "OpenRouter", "Chat template"})
        m_reasoningFormat->Append(c);
    addRow("Reasoning format", m_reasoningFormat);
    paneSizer->Add(grid, 0, wxEXPAND | wxALL, FromDIP(8));

    m_requestPreview = MakeStatusLine(pane, "request_preview");
    paneSizer->Add(m_requestPreview, 0, wxEXPAND | wxALL, FromDIP(8));
    m_mutedTexts.push_back(m_requestPreview);
    m_manualButton = MakeSecondaryButton(pane, wxID_ANY, "Enter model IDs without connecting...", m_theme);
    m_manualButton->SetName("manual_entry");
    m_manualButton->SetToolTip(
        "For services without a model catalog. Credentials will not be verified by this shortcut.");
    paneSizer->Add(m_manualButton, 0, wxALL, FromDIP(8));
    pane->SetSizer(paneSizer);
}

// Creates the controls of page 2. The model list is filled later by RefreshModelList and the id
// editor by the constructor, so nothing here depends on the connection except the Connection...
// button.
void EndpointEditDialog::BuildPage2() {
    wxBoxSizer* sizer = nullptr;
    m_page2 = MakePage(m_book, sizer);
    wxWindow* p = m_page2;

    auto* lineRow = new wxBoxSizer(wxHORIZONTAL);
    m_connectionLine = MakeStatusLine(p, "connection_line");
    lineRow->Add(m_connectionLine, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(8));
    m_connectionButton = MakeSecondaryButton(p, wxID_ANY, "Connection...", m_theme);
    m_connectionButton->SetName("connection_button");
    m_connectionButton->SetToolTip("Change the API key or advanced connection settings");
    // Shown only when editing, where page 2 comes first and this is the way to the connection
    // fields. When adding, Back on page 2 leads there.
    m_connectionButton->Show(m_editing);
    lineRow->Add(m_connectionButton, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(lineRow, 0, wxEXPAND | wxTOP | wxBOTTOM, FromDIP(6));

    auto* searchRow = new wxBoxSizer(wxHORIZONTAL);
    m_search = new wxTextCtrl(p, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "search");
    m_search->SetHint("Search models by name or id");
    searchRow->Add(m_search, 1, wxRIGHT, FromDIP(8));
    m_refresh = MakeWizardPrimaryButton(p, wxID_ANY, "Refresh models", m_theme, 32);
    m_refresh->SetName("refresh");
    searchRow->Add(m_refresh, 0);
    sizer->Add(searchRow, 0, wxEXPAND | wxBOTTOM, FromDIP(8));

    AddWrappedLabel(p, sizer,
                    "Check models to keep in your picker. Highlight a checked model to use in this chat.");
    m_checklist = new wxCheckListBox(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE,
                                     wxDefaultValidator, "checklist");
    // The checklist and the id editor share one place: both have the same minimum height and the
    // same share of spare room. A hidden control takes no space in a sizer, so swapping them
    // leaves the rest of the page where it is.
    m_checklist->SetMinSize(wxSize(-1, FromDIP(170)));
    sizer->Add(m_checklist, 1, wxEXPAND);
    m_modelIdText = new wxTextCtrl(p, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxTE_MULTILINE | wxHSCROLL, wxDefaultValidator, "model_id_text");
    m_modelIdText->SetMinSize(wxSize(-1, FromDIP(170)));
    m_modelIdText->Hide();
    sizer->Add(m_modelIdText, 1, wxEXPAND);

    auto* summaryRow = new wxBoxSizer(wxHORIZONTAL);
    m_modelSummary = MakeStatusLine(p, "model_summary");
    summaryRow->Add(m_modelSummary, 1, wxALIGN_CENTER_VERTICAL);
    m_editorToggle = MakeSecondaryButton(p, wxID_ANY, "Advanced: model IDs", m_theme);
    m_editorToggle->SetName("editor_toggle");
    summaryRow->Add(m_editorToggle, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(summaryRow, 0, wxEXPAND | wxTOP, FromDIP(6));
    m_mutedTexts.push_back(m_modelSummary);

    m_optionsHeader = AddWrappedLabel(p, sizer, "Select a model to edit its options.");
    m_optionsHeader->SetName("options_header");
    m_modelName = new wxTextCtrl(p, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "model_name");
    m_modelName->SetHint("Display name in the model picker");
    sizer->Add(m_modelName, 0, wxEXPAND);
    m_allowTools = new wxCheckBox(p, wxID_ANY, "Allow agent tools", wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "allow_tools");
    sizer->Add(m_allowTools, 0, wxTOP, FromDIP(6));
    m_generateImages = new wxCheckBox(p, wxID_ANY, "Generate images", wxDefaultPosition, wxDefaultSize, 0,
                                      wxDefaultValidator, "generate_images");
    sizer->Add(m_generateImages, 0, wxTOP, FromDIP(4));
    m_optionsNote = AddWrappedLabel(p, sizer, wxEmptyString);
    m_optionsNote->SetName("options_note");
    // Replaces the minimum set by AddWrappedLabel. The note starts empty, and the reserved height
    // keeps the rows below from moving when it gets a text.
    m_optionsNote->SetMinSize(FromDIP(wxSize(100, 46)));

    auto* testRow = new wxBoxSizer(wxHORIZONTAL);
    testRow->Add(new wxStaticText(p, wxID_ANY, "Test reasoning:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT,
                 FromDIP(8));
    m_testReasoning = new wxChoice(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                                   wxDefaultValidator, "test_reasoning");
    for (const char* c : {"Auto", "Off", "Low", "Medium", "High"}) m_testReasoning->Append(c);
    m_testReasoning->SetSelection(0);
    testRow->Add(m_testReasoning, 0, wxALIGN_CENTER_VERTICAL);
    m_testButton = MakeSecondaryButton(p, wxID_ANY, "Test selected model", m_theme);
    m_testButton->SetName("test_button");
    testRow->Add(m_testButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(12));
    sizer->Add(testRow, 0, wxEXPAND | wxTOP, FromDIP(6));
    m_mutedTexts.push_back(AddWrappedLabel(
        p, sizer, "Optional test sends small API requests; normal provider usage charges apply."));
}

// Goes from general to particular: the recursive pass colours every control alike, and the lines
// after it correct single ones. Run in the other order, the pass would wipe out the corrections.
void EndpointEditDialog::ApplyColours() {
    const ThemeData& t = m_theme;
    ApplyThemeColoursRecursive(this, t.text, t.inputBackground, t.text);
    // The two filled buttons, one for the dialog and one for page 2, get the accent colour with
    // its matching text colour.
    for (wxButton* b : {m_primary, m_refresh}) {
        b->SetBackgroundColour(t.accent);
        b->SetForegroundColour(t.accentText);
    }
    for (wxButton* b : {m_cancel, m_connectionButton, m_editorToggle, m_testButton}) {
        b->SetBackgroundColour(t.dialogBackground);
        b->SetForegroundColour(t.mutedText);
    }
    m_save->SetBackgroundColour(t.dialogBackground);
    m_save->SetForegroundColour(t.text);
    m_checklist->SetBackgroundColour(t.inputBackground);
    m_checklist->SetForegroundColour(t.text);
    m_advanced->SetBackgroundColour(t.dialogBackground);
    m_advanced->GetPane()->SetBackgroundColour(t.dialogBackground);
    m_advanced->SetForegroundColour(t.text);
    for (wxRadioButton* b : {m_authBearer, m_authXApiKey, m_authNone, m_protocolNative, m_protocolXml}) {
        b->SetForegroundColour(t.text);
        b->SetBackgroundColour(t.dialogBackground);
    }
    // GTK's own label colour is dark grey: unreadable on a dark dialog.
    for (wxCheckBox* b : {m_showKey, m_allowTools, m_generateImages}) {
        b->SetForegroundColour(t.text);
        b->SetBackgroundColour(t.dialogBackground);
    }
    // Has to come after the recursive pass, which gave these labels the normal text colour.
    for (wxStaticText* muted : m_mutedTexts) muted->SetForegroundColour(t.mutedText);
    m_dropVersion->SetBackgroundColour(t.dialogBackground);
    m_dropVersion->SetForegroundColour(t.text);
    KeepTextReadable(this);
    Refresh();
}

// The argument counts from zero while the members count from one: 0 shows m_page1 and 1 shows
// m_page2. Any value other than 1 is treated as 0.
void EndpointEditDialog::ShowPage(int page) {
    // Must be read before the selection changes. Only a real turn brings back the stored status;
    // showing the current page again leaves the line alone.
    const bool turned = m_book->GetSelection() != (page == 1 ? 1 : 0);
    // ChangeSelection, unlike SetSelection, sends no page-change events.
    m_book->ChangeSelection(page == 1 ? 1 : 0);
    if (turned) ShowStatus(m_pageStatus[page == 1 ? 1 : 0]);
    if (m_editing) {
        // Uses the name the dialog was opened with, so typing in the display name field does not
        // alter the title. A connection named Local gives "Local - Models".
        const wxString name = m_startDisplayName.empty() ? wxString("Provider") : m_startDisplayName;
        m_title->SetLabelText(name + (page == 1 ? " - Models" : " - Connection"));
        m_back->SetLabel("Back to models");
        // When editing, page 2 is the home page and Back leads to it from page 1; when adding,
        // page 1 comes first and Back is offered on page 2.
        m_back->Show(page == 0);
    } else {
        m_title->SetLabelText(page == 1 ? "2 of 2 - Choose a model" : "1 of 2 - Connect a provider");
        m_back->SetLabel("Back");
        m_back->Show(page == 1);
    }
    m_save->Show(page == 1);
    // One button serves both pages: it connects on page 1 and saves on page 2, so its label has to
    // change with the page.
    m_primary->SetLabel(page == 1 ? "Save and use model" : "Connect");
    UpdateConnectButtons();
    if (page == 1) m_search->SetFocus();
    ResizeForPage();
    RelayoutPages();
}

// Picks a size at which the current page fits whole, within nine tenths of the screen, and then
// moves the dialog back inside the usable area. The height is worked out anew each time, so a
// height dragged by the user is not kept; the width only grows until the screen limit applies.
void EndpointEditDialog::ResizeForPage() {
    const bool tall = m_book->GetSelection() == 1 || m_advanced->IsExpanded();
    int target = FromDIP(tall ? 780 : 560);
    wxSize current = GetSize();
    // Room for the page's content at its best size beside the title, status
    // and buttons, up to the screen; past that the page scrolls.
    wxWindow* page = m_book->GetSelection() == 1 ? m_page2 : m_page1;
    InvalidateBestSizes(page);
    const wxSize content = page->GetSizer()->GetMinSize();
    const wxSize book = m_book->GetSize();
    // The dialog's height less the book's is what the title, status and buttons need. With a
    // dialog of 560, a book of 380 and content of 700, that is 180 + 700 = 880, which beats the
    // 780 set for a tall page. A book without a size yet gives no usable difference and is
    // skipped.
    if (book.y > 0) target = std::max(target, current.y - book.y + content.y);
    if (book.x > 0) current.x = std::max(current.x, current.x - book.x + content.x);
    const int display = wxDisplay::GetFromWindow(this);
    if (display == wxNOT_FOUND) {
        SetSize(current.x, target);
        return;
    }
    const wxRect area = wxDisplay(static_cast<unsigned>(display)).GetClientArea();
    // With a target of 880 on an area 900 high, the height becomes 810 and the page scrolls for
    // the rest.
    const int width = std::min(area.width * 9 / 10, current.x);
    const int height = std::min(area.height * 9 / 10, target);
    const wxPoint at = GetPosition();
    // Keeps the right edge on the screen: a 700 wide dialog at 1500 on a 1920 wide area moves to
    // 1220. The outer max wins if both limits collide, so the left edge stays visible.
    const int x = std::max(area.x, std::min(at.x, area.x + area.width - width));
    const int y = std::max(area.y, std::min(at.y, area.y + area.height - height));
    SetSize(x, y, width, height);
}

// Lays the pages out at once, once more from the event loop, and again after the next paint.
// Several calls in a row share a single queued pass.
void EndpointEditDialog::RelayoutPages() {
    LayOutPagesNow();
    // Controls that were hidden (a page not shown yet, a collapsed pane)
    // still answer in the toolkit's default font until they are on screen:
    // measured again once they are, or the Advanced labels come out cut.
    m_relayoutOnPaint = true;
    if (m_relayoutPending) return;
    m_relayoutPending = true;
    CallAfter([this] {
        // Cleared first, so that a call arriving while this pass is resizing can queue a new one.
        m_relayoutPending = false;
        // The size comes before the layout, because the pages are laid out within the space the
        // dialog gives them.
        ResizeForPage();
        LayOutPagesNow();
    });
}

void EndpointEditDialog::LayOutPagesNow() {
    // Measured afresh: a label's first measure is taken before the dialog's
    // font reaches it.
    InvalidateBestSizes(this);
    // Works from the inside out: the pane, then the pages around it, then the dialog.
    m_advanced->GetPane()->Layout();
    m_page1->Layout();
    // Sets the scrollable height from the sizer's current minimum. Without it the page would keep
    // its old scroll range after the Advanced pane opens or a label grows.
    m_page1->FitInside();
    m_page2->Layout();
    m_page2->FitInside();
    Layout();
}

// Stores the text as given; keys are struck out in ShowStatus each time it is displayed.
void EndpointEditDialog::SetStatus(const std::string& text) {
    m_pageStatus[m_book->GetSelection() == 1 ? 1 : 0] = text;
    ShowStatus(text);
}

// Puts a text on the status line without filing it under a page, which lets ShowPage bring back an
// older one. The label may be a shortened form; the tooltip and m_fullStatus hold the whole text
// after the replacements.
void EndpointEditDialog::ShowStatus(const std::string& text) {
    std::string shown = text;
    // A key never reaches the status line, its tooltip or "Details...".
    for (const std::string& secret : {TrimToUtf8(m_apiKey->GetValue()), EffectiveApiKey()}) {
        // An empty secret would match at every position and the loop would never end; one of up to
        // three characters would strike out pieces of ordinary words.
        if (secret.size() < 4) continue;
        // The search goes on 10 characters later, the length of "[redacted]", so a secret that
        // happens to occur inside the mark cannot match it again. In "key abcd bad" the secret
        // abcd is found at 4 and the search resumes at 14.
        for (size_t at = shown.find(secret); at != std::string::npos; at = shown.find(secret, at + 10))
            shown.replace(at, secret.size(), "[redacted]");
    }
    m_fullStatus = shown;
    const wxString full = Utf8ToWx(shown);
    const StatusLabel label = MakeStatusLabel(full);
    // SetLabelText shows an ampersand in the message as it is; SetLabel would take it for a
    // mnemonic mark.
    m_status->SetLabelText(label.label);
    // Leaves 140 DIP for the Details... button and the margins: a client width of 700 DIP wraps at
    // 560. The lower bound of 240 DIP keeps a narrow or not yet sized dialog from wrapping to
    // slivers.
    m_status->Wrap(std::max(FromDIP(240), GetClientSize().x - FromDIP(140)));
    m_status->SetToolTip(full);
    m_details->Show(label.needsDetails);
    // Showing or hiding the button changes the width left for the label, so the row is arranged
    // again.
    Layout();
}

// Shows the text kept by ShowStatus, in which the keys have already been replaced.
void EndpointEditDialog::OnDetails() {
    m_ui.ShowMessage(this, m_fullStatus, "Connection details", wxOK | wxICON_INFORMATION);
}
