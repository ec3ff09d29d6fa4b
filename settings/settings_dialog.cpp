/*
 * Builds the settings dialog, lets the user change values in its controls, and turns them into a
 * SettingsResult. The constructor keeps the opening values, creates the controls, fills them and
 * then colours them, in that order because the later steps use the controls. Changes are reported
 * through Result, which compares them with the opening values. The models folder differs: it is
 * written as soon as it changes, so the model list can show the new folder, and the destructor
 * puts the old one back unless OnOk has committed.
 */
#include "settings/settings_dialog.h"

#include <algorithm>
#include <utility>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "models/model_files.h"
#include "models/model_ids.h"
#include "platform/launcher.h"
#include "settings/dark_title_bar.h"
#include "settings/themed_dialog_border.h"
#include "settings/wheel_filter.h"
#include "settings/painted_label.h"
#include "settings/settings_formats.h"
#include "settings/themed_controls.h"
#include "settings/tick_slider.h"

namespace {

// Token counts, each double the one before. The labels below pair with them by position, so a tick
// added here needs its label at the same place there.
const std::vector<int> kContextTicks = {4096, 8192, 16384, 32768, 65536, 131072, 262144};
const std::vector<std::string> kContextLabels = {"4k", "8k", "16k", "32k", "64k", "128k", "256k"};
// Every size from 10 to 24 points: the default, 15, is one of them.
const std::vector<int> kFontTicks = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
// Pairs by position with kFontTicks, so the two lists must keep the same length and order.
const std::vector<std::string> kFontLabels = {"10", "11", "12", "13", "14", "15", "16", "17",
                                              "18", "19", "20", "21", "22", "23", "24"};

// The least width of the two drop-downs, which take the width of their rows.
constexpr int kLeastChoiceWidth = 120;

// Starts from the window's own font, so face and style stay and only size and weight change. The
// result is a separate font; the window keeps its own until someone calls SetFont.
wxFont FontOf(wxWindow* window, int points, int weight) {
    wxFont font = window->GetFont();
    font.SetPointSize(points);
    font.SetNumericWeight(weight);
    return font;
}

// Passes no font on to its children: each sets its own from this window's
// font, so GTK styles and measures a label once rather than once with the
// inherited font and again with its own.
template <class Base>
class KeepsFont : public Base {
public:
    template <class... Args>
    explicit KeepsFont(Args&&... args) : Base(std::forward<Args>(args)...) {
        // Set once the base is built and before any child exists, so children added later find it
        // off. The member sits in a base that depends on the template argument, hence the explicit
        // this.
        this->m_inheritFont = false;
    }
};

// The rows' area. GTK scrolls a window by shifting the allocation of every
// child, the hidden ones too (Reset and the default folder line while no
// folder is chosen), and refuses that for each hidden one with a critical.
// Here the shown children move as windows do, which only records where a
// hidden one goes, and the area is drawn again.
class ScrolledRows : public KeepsFont<wxScrolledWindow> {
public:
    using KeepsFont<wxScrolledWindow>::KeepsFont;

    // Gets the distance in pixels and ignores the rectangle, since the whole area moves. Two 12
    // pixel steps down arrive as dy = -24, and a row at y = 100 goes to y = 76.
    void ScrollWindow(int dx, int dy, const wxRect*) override {
        if (dx == 0 && dy == 0) return;
        for (wxWindow* child : GetChildren()) {
            // A dialog owned by this area is in the child list too, but its position is on the
            // screen and must not follow the scrolling.
            if (child->IsTopLevel()) continue;
            child->Move(child->GetPosition() + wxPoint(dx, dy));
        }
        Refresh();
    }
};

// A control under a KeepsFont parent, in the parent's font at `points` and `weight`.
template <class T, class... Args>
T* WithFont(wxWindow* parent, int points, int weight, Args&&... args) {
    // The parent window owns the new control and deletes it, so callers may keep the plain pointer
    // without freeing it.
    auto* window = new T(parent, std::forward<Args>(args)...);
    window->SetFont(FontOf(parent, points, weight));
    return window;
}

wxString FontSizeText(int points) {
    return wxString::Format("%dpt", points);
}

// Reads both strings as folders, so "/data/models" and "/data/models/" count as the same, which a
// plain string comparison would miss. StoreFolder relies on this to recognise the default folder.
bool SameFolder(const std::string& a, const std::string& b) {
    return wxFileName::DirName(Utf8ToWx(a)).SameAs(wxFileName::DirName(Utf8ToWx(b)));
}

}  // namespace

// Hands out the same list the slider is built from, so a caller that checks or rounds a length
// works with the values the user can pick.
const std::vector<int>& SettingsDialog::ContextLengthTicks() {
    return kContextTicks;
}

const std::vector<int>& SettingsDialog::ChatFontSizeTicks() {
    return kFontTicks;
}

// The AtOpen members are copies that nothing here changes later: Collect compares against them to
// set its changed flags. The folder override is not passed in but read from where it is stored,
// before any handler can write it, so it is the value to go back to on cancel.
SettingsDialog::SettingsDialog(wxWindow* parent, const std::string& model, const std::string& loadedModel,
                               const std::string& themeId, int contextLength, int chatFontSize,
                               bool agentDefaultOn, bool contextMeterOn, bool kvCacheQ8, bool mtpEnabled,
                               const ThemeData& theme, SecretsStore* secrets, EndpointStore* endpoints)
    : wxDialog(parent, wxID_ANY, "Settings", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      m_secrets(secrets),
      m_endpoints(endpoints),
      m_model(model),
      m_loadedModel(loadedModel),
      m_themeId(themeId),
      m_contextLength(contextLength),
      m_chatFontSize(chatFontSize),
      m_modelAtOpen(model),
      m_themeIdAtOpen(themeId),
      m_contextLengthAtOpen(contextLength),
      m_chatFontSizeAtOpen(chatFontSize),
      m_agentDefaultAtOpen(agentDefaultOn),
      m_kvCacheAtOpen(kvCacheQ8),
      m_mtpAtOpen(mtpEnabled),
      m_folderOverrideAtOpen(ReadModelsFolderOverride()),
      m_theme(theme),
      m_modelDialogs(InstalledSettingsModelDialogs()) {
    // Must come before CreateControls: the controls derive their fonts from their parent's at the
    // moment they are made, and this is where that chain begins.
    SetFont(FontOf(this, 11, wxFONTWEIGHT_NORMAL));
    CreateControls();
    // The boxes were created unchecked and get their real state here. SetValue sends no event, so
    // this does not look like a click by the user.
    m_agentDefaultBox->SetValue(agentDefaultOn);
    m_contextMeterBox->SetValue(contextMeterOn);
    m_kvCacheBox->SetValue(kvCacheQ8);
    m_mtpBox->SetValue(mtpEnabled);
    UpdateModelListStatus();
    UpdateModelsFolderLabel();
    UpdateProvidersSummary();
    ApplyThemeToChildren();
    KeepDarkTitleBar(this, WantsDarkTitleBar(m_theme.name));
    KeepThemedBorder(this, m_theme.border);
    KeepWheelForPage(this);
    Centre(wxBOTH);
}

// Covers every way out that is not OK, including a dialog destroyed without having been shown. The
// comparison saves a write when the folder is as it was. A folder changed and then changed back
// also needs none.
SettingsDialog::~SettingsDialog() {
    if (!m_committed && ReadModelsFolderOverride() != m_folderOverrideAtOpen)
        WriteModelsFolderOverride(m_folderOverrideAtOpen);
}

PaintedLabel* SettingsDialog::MakeSettingsLabel(wxWindow* parent, const wxString& text) {
    return new PaintedLabel(parent, text, FontOf(parent, 12, 600));
}

wxButton* SettingsDialog::MakeSettingsButton(wxWindow* parent, int id, const wxString& label, int height) {
    // Coloured with the others when the dialog applies its theme.
    wxButton* button = MakeFlatButton(parent, id, label, height, FontOf(parent, 10, 600));
    // GTK may need a pixel more than the height asked for to fit the label.
    button->SetMinSize(wxSize(-1, std::max(height, button->GetBestSize().GetHeight())));
    // Kept so that ApplyThemeToChildren can give these buttons the accent colours; the list only
    // borrows the pointers, as the parent window owns the buttons.
    m_themedButtons.push_back(button);
    return button;
}

wxPanel* SettingsDialog::MakeSettingsDivider(wxWindow* parent) {
    // A plain panel 10 pixels high with nothing in it. It becomes visible through the border
    // colour that ApplyThemeToChildren gives to the panels collected in m_dividers.
    auto* divider =
        new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 10), wxTAB_TRAVERSAL | wxBORDER_NONE);
    m_dividers.push_back(divider);
    return divider;
}

// With `wrap` at 0 the hint stays on one line. Above 0 the line breaks become part of the label's
// text, so it is not wrapped anew when the dialog gets another width.
PaintedLabel* SettingsDialog::MakeHint(wxWindow* parent, const wxString& text, int wrap) {
    auto* hint = new PaintedLabel(parent, text, FontOf(parent, 10, wxFONTWEIGHT_NORMAL));
    if (wrap > 0) hint->Wrap(wrap);
    return hint;
}

wxCheckBox* SettingsDialog::MakeCheckBox(wxWindow* parent, const wxString& text, bool value) {
    auto* box = WithFont<wxCheckBox>(parent, 11, wxFONTWEIGHT_NORMAL, wxID_ANY, text);
    box->SetValue(value);
    return box;
}

// Rows are added from top to bottom, so the order of the statements is the order on the screen,
// and the order of creation is also the order of the Tab key. The scrolled area takes all spare
// height, while the button panel lies outside it and stays in sight however far the rows are
// scrolled.
void SettingsDialog::CreateControls() {
    m_content = new ScrolledRows(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_NONE);
    // A horizontal rate of 0 turns sideways scrolling off, so the rows have to fit the width;
    // vertically one step is 12 pixels.
    m_content->SetScrollRate(0, 12);
    wxScrolledWindow* at = m_content;
    auto* rows = new wxBoxSizer(wxVERTICAL);
    auto add = [rows](wxWindow* window, int below, int flags = 0) {
        rows->Add(window, 0, flags | wxBOTTOM, below);
    };
    auto addSizer = [rows](wxSizer* sizer, int below) { rows->Add(sizer, 0, wxEXPAND | wxBOTTOM, below); };
    // Puts a divider and a heading above a group of rows. The model group comes first and has no
    // divider, and the context group has a value beside its heading, so those two are built by
    // hand.
    auto section = [&](const wxString& title) {
        add(MakeSettingsDivider(at), 14, wxEXPAND);
        add(MakeSettingsLabel(at, title), 8);
    };

    add(MakeSettingsLabel(at, "Model"), 6);
    // Left empty here: UpdateModelListStatus fills it once all controls exist, and fills it again
    // whenever the files or the folder may have changed.
    m_modelChoice = new wxComboBox(at, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                                   wxCB_READONLY | wxCB_DROPDOWN);
    m_modelChoice->SetFont(at->GetFont());
    // 28 px high, or GTK's least height for a drop-down where that is more,
    // measured while it is empty. Its width comes from the row it fills: the
    // widest model name would only widen the rows past the dialog, and
    // measuring every name, again at each show, takes time with the list.
    m_modelChoice->SetMinSize(
        wxSize(kLeastChoiceWidth, std::max(28, m_modelChoice->GetBestSize().GetHeight())));
    add(m_modelChoice, 8, wxEXPAND);

    auto* modelButtons = new wxBoxSizer(wxHORIZONTAL);
    modelButtons->Add(MakeSettingsButton(at, kDownloadModelsId, "Download models", 32), 0, wxRIGHT, 8);
    modelButtons->Add(MakeSettingsButton(at, kManageModelsId, "Manage models", 32), 0, wxRIGHT, 8);
    modelButtons->Add(MakeSettingsButton(at, kOpenFolderId, "Open folder", 32), 0);
    rows->Add(modelButtons, 0, wxBOTTOM, 10);

    auto* folderRow = new wxBoxSizer(wxHORIZONTAL);
    auto* location = new PaintedLabel(at, "Location:", FontOf(at, 10, wxFONTWEIGHT_NORMAL));
    folderRow->Add(location, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    m_folderLine =
        new PaintedLabel(at, wxEmptyString, FontOf(at, 10, wxFONTWEIGHT_NORMAL), wxST_ELLIPSIZE_MIDDLE);
    // Without this the sizer would take the width of the full path as the label's minimum, and a
    // long path would push the buttons out of the row. With 120 pixels as the minimum the label
    // stretches over what is left and shortens its text to fit.
    m_folderLine->SetMinSize(wxSize(120, -1));
    folderRow->Add(m_folderLine, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    m_changeButton = MakeSettingsButton(at, kChangeFolderId, "Change", 26);
    folderRow->Add(m_changeButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    m_resetButton = MakeSettingsButton(at, kResetFolderId, "Reset", 26);
    folderRow->Add(m_resetButton, 0, wxALIGN_CENTER_VERTICAL);
    addSizer(folderRow, 4);

    m_defaultFolderLine =
        new PaintedLabel(at, wxEmptyString, FontOf(at, 10, wxFONTWEIGHT_NORMAL), wxST_ELLIPSIZE_MIDDLE);
    m_defaultFolderLine->SetMinSize(wxSize(120, -1));
    add(m_defaultFolderLine, 6, wxEXPAND);
    m_modelStatus = new PaintedLabel(at, wxEmptyString, FontOf(at, 10, wxFONTWEIGHT_NORMAL));
    add(m_modelStatus, 14);
    add(MakeSettingsDivider(at), 14, wxEXPAND);

    auto* contextHeader = new wxBoxSizer(wxHORIZONTAL);
    contextHeader->Add(MakeSettingsLabel(at, "Context length"), 0, wxALIGN_CENTER_VERTICAL);
    contextHeader->AddStretchSpacer();
    // The stretch spacer before it holds this value at the right edge, so a change in the text's
    // width moves its left edge and calls for a new layout.
    m_contextValue =
        new PaintedLabel(at, Utf8ToWx(FormatContextTokens(m_contextLength)), FontOf(at, 10, 600));
    contextHeader->Add(m_contextValue, 0, wxALIGN_CENTER_VERTICAL);
    addSizer(contextHeader, 4);
    add(MakeHint(at, "How much of the conversation the model can keep in memory.", 0), 8);
    // Runs for each new value of the slider. The member is the value that Collect reads; the label
    // only shows it.
    m_contextSlider = new TickSlider(at, kContextTicks, kContextLabels, m_contextLength, [this](int value) {
        m_contextLength = value;
        m_contextValue->SetLabel(Utf8ToWx(FormatContextTokens(value)));
        // The whole scrolled area: a row's own sizer alone would place its
        // labels as if the area were not scrolled.
        RelayOut();
    });
    m_contextSlider->SetFont(at->GetFont());
    add(m_contextSlider, 14, wxEXPAND);

    m_kvCacheBox = MakeCheckBox(at, "8-bit KV cache (recommended)", false);
    add(m_kvCacheBox, 4);
    add(MakeHint(at,
                 "Halves context memory use, so about twice the context fits in VRAM. Changing this reloads "
                 "the model.",
                 0),
        14);
    m_mtpBox = MakeCheckBox(at, "Multi-token prediction (auto)", false);
    add(m_mtpBox, 4);
    // Wrapped at 520 pixels to fit even the least dialog width: 600 less the two 18 pixel margins
    // leaves 564, from which a frame and a scroll bar may still take some.
    add(MakeHint(at,
                 "Speeds up generation on models with built-in MTP heads (GLM 4.5/4.6, Qwen MTP builds). "
                 "Detected automatically; has no effect on other models. Changing this reloads the model.",
                 520),
        14);

    section("Behavior");
    m_agentDefaultBox = MakeCheckBox(at, "Start new chats with agent mode enabled", false);
    add(m_agentDefaultBox, 4);
    add(MakeHint(at, "The robot button toggles agent mode for the current chat.", 0), 14);
    m_contextMeterBox = MakeCheckBox(at, "Show context meter in the top bar", false);
    add(m_contextMeterBox, 4);
    add(MakeHint(at, "Shows how full the model's context window is (tokens used / total).", 0), 14);

    section("Connections");
    auto* connectionsRow = new wxBoxSizer(wxHORIZONTAL);
    m_providersSummary =
        new PaintedLabel(at, "No AI providers configured", FontOf(at, 11, wxFONTWEIGHT_NORMAL));
    // As with the folder line, the least width keeps a long summary from pushing the Manage button
    // out; the label takes the rest of the row by its stretch factor of 1.
    m_providersSummary->SetMinSize(wxSize(120, -1));
    connectionsRow->Add(m_providersSummary, 1, wxALIGN_CENTER_VERTICAL);
    connectionsRow->Add(MakeSettingsButton(at, kManageConnectionsId, "Manage", 26), 0,
                        wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
    addSizer(connectionsRow, 6);
    add(MakeHint(at, "Add OpenRouter, OpenAI, or another AI provider. Manage other service keys here too.",
                 520),
        14);

    section("Appearance");
    auto* themeRow = new wxBoxSizer(wxHORIZONTAL);
    auto* themeLabel = new PaintedLabel(at, "Theme", at->GetFont());
    themeLabel->SetMinSize(wxSize(90, -1));
    themeRow->Add(themeLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    m_themeChoice = new wxComboBox(at, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                                   wxCB_READONLY | wxCB_DROPDOWN);
    m_themeChoice->SetFont(at->GetFont());
    m_themeChoice->SetMinSize(wxSize(kLeastChoiceWidth, m_themeChoice->GetBestSize().GetHeight()));
    // The drop-down and m_themeIds grow together, so an entry's position in one is its position in
    // the other. Collect depends on that to turn the selection back into an id.
    for (const auto& [id, name] : ThemeList()) {
        m_themeChoice->Append(Utf8ToWx(name));
        m_themeIds.push_back(id);
    }
    // An id that is not in the list selects the first entry, so the drop-down does not start out
    // blank.
    const auto themeAt = std::find(m_themeIds.begin(), m_themeIds.end(), m_themeId);
    m_themeChoice->SetSelection(themeAt == m_themeIds.end() ? 0
                                                            : static_cast<int>(themeAt - m_themeIds.begin()));
    themeRow->Add(m_themeChoice, 1, wxALIGN_CENTER_VERTICAL);
    addSizer(themeRow, 14);

    auto* fontHeader = new wxBoxSizer(wxHORIZONTAL);
    auto* fontLabel = new PaintedLabel(at, "Chat font size", FontOf(at, GetFont().GetPointSize(), 600));
    fontHeader->Add(fontLabel, 0, wxALIGN_CENTER_VERTICAL);
    fontHeader->AddStretchSpacer();
    m_fontSizeValue = new PaintedLabel(at, FontSizeText(m_chatFontSize), FontOf(at, 10, 600));
    // As wide as the widest value, so a new one is drawn in place.
    {
        // The label measures itself by taking on each value in turn, and IncTo keeps the larger of
        // each width and height. Its real text therefore has to be put back afterwards.
        wxSize widest = m_fontSizeValue->GetBestSize();
        for (int points : kFontTicks) {
            m_fontSizeValue->SetLabel(FontSizeText(points));
            widest.IncTo(m_fontSizeValue->GetBestSize());
        }
        m_fontSizeValue->SetLabel(FontSizeText(m_chatFontSize));
        m_fontSizeValue->SetMinSize(widest);
    }
    fontHeader->Add(m_fontSizeValue, 0, wxALIGN_CENTER_VERTICAL);
    addSizer(fontHeader, 8);
    // No layout is needed here, unlike for the context length, because the label already has room
    // for every value.
    m_fontSizeSlider = new TickSlider(at, kFontTicks, kFontLabels, m_chatFontSize, [this](int value) {
        m_chatFontSize = value;
        m_fontSizeValue->SetLabel(FontSizeText(value));
    });
    m_fontSizeSlider->SetFont(at->GetFont());
    add(m_fontSizeSlider, 14, wxEXPAND);

    m_content->SetSizer(rows);
    // Takes the scrollable size from the rows; without it the area would not know how far it can
    // scroll.
    m_content->FitInside();

    auto* root = new wxBoxSizer(wxVERTICAL);
    root->Add(m_content, 1, wxEXPAND | wxALL, 18);
    m_buttonPanel = new KeepsFont<wxPanel>(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                           wxTAB_TRAVERSAL | wxBORDER_NONE);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    // Made directly rather than by MakeSettingsButton, which would add it to the accent coloured
    // buttons. It gets the dialog's background and muted text instead.
    m_cancelButton =
        new wxButton(m_buttonPanel, kCancelId, "Cancel", wxDefaultPosition, wxSize(-1, 32), wxBORDER_NONE);
    m_cancelButton->SetFont(FontOf(m_buttonPanel, 10, 600));
    buttons->Add(m_cancelButton, 0, wxRIGHT, 12);
    wxButton* ok = MakeSettingsButton(m_buttonPanel, kOkId, "OK", 32);
    ok->SetMinSize(wxSize(96, 32));
    ok->SetDefault();
    buttons->Add(ok, 0);
    m_buttonPanel->SetSizer(buttons);
    root->Add(m_buttonPanel, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 18);
    SetSizer(root);
    // Escape and the close box act as the button with this id, so they end in OnCancel as well.
    SetEscapeId(kCancelId);
    SetAffirmativeId(kOkId);

    // Button events travel up from the scrolled area and the button panel to the dialog, so
    // binding here by id is enough for the buttons in both.
    Bind(wxEVT_BUTTON, &SettingsDialog::OnOk, this, kOkId);
    Bind(wxEVT_BUTTON, &SettingsDialog::OnCancel, this, kCancelId);
    Bind(wxEVT_BUTTON, &SettingsDialog::OnDownloadModels, this, kDownloadModelsId);
    Bind(wxEVT_BUTTON, &SettingsDialog::OnManageModels, this, kManageModelsId);
    Bind(wxEVT_BUTTON, &SettingsDialog::OnOpenModelsFolder, this, kOpenFolderId);
    Bind(wxEVT_BUTTON, &SettingsDialog::OnChangeModelsFolder, this, kChangeFolderId);
    Bind(wxEVT_BUTTON, &SettingsDialog::OnResetModelsFolder, this, kResetFolderId);
    Bind(wxEVT_BUTTON, &SettingsDialog::OnManageConnections, this, kManageConnectionsId);

    // Comes last, because it measures the finished rows and buttons.
    SizeToContent(rows, buttons);
}

// Adds up the height of rows and buttons and limits it to the display; rows that do not fit are
// reached by scrolling. The extra 54 pixels are the root sizer's margins: 18 above the rows, 18
// below them and 18 below the buttons.
void SettingsDialog::SizeToContent(wxSizer* content, wxSizer* buttons) {
    // The content is measured with every optional line shown, so showing the
    // default folder line later never needs more height than was given.
    const int clientHeight = content->GetMinSize().GetHeight() + buttons->GetMinSize().GetHeight() + 54;
    // What the window's frame adds around the client area. Should the difference come out
    // negative, it counts as 0 and does not shrink the dialog.
    const wxSize frame = GetSize() - GetClientSize();
    const int needed = clientHeight + std::max(frame.GetHeight(), 0);
    int width = 720;
    int cap = 840;
    // Asks about the parent's display, since the dialog itself has not been placed yet. If no
    // display is found, the 720 and 840 above stay in force.
    const int displayIndex = wxDisplay::GetFromWindow(GetParent() ? GetParent() : this);
    if (displayIndex != wxNOT_FOUND) {
        const wxRect area = wxDisplay(static_cast<unsigned>(displayIndex)).GetClientArea();
        // Nine tenths of the display, held between 600 and 720. A display 1920 wide gives 1728 and
        // so 720, one 700 wide gives 630, and one 500 wide gives 450 and so 600.
        width = std::min(720, std::max(600, area.GetWidth() * 9 / 10));
        cap = area.GetHeight() * 9 / 10;
    }
    SetSize(wxSize(width, std::min(cap, needed)));
    // The height may not go under 480, or under the needed height where that is less: content
    // needing 900 gets a minimum of 480, content needing 400 gets 400.
    SetMinSize(wxSize(600, std::min(needed, 480)));
}

// Goes from broad to particular: the pass over the whole tree comes first and the colours of
// single controls after it, so the later calls have the last word. The check for readable text has
// to stay at the end, where it sees the final colours.
void SettingsDialog::ApplyThemeToChildren() {
    SetBackgroundColour(m_theme.dialogBackground);
    // Reaches both the button panel and the scrolled area, because wxScrolledWindow is itself a
    // wxPanel.
    for (wxWindow* child : GetChildren())
        if (dynamic_cast<wxPanel*>(child)) child->SetBackgroundColour(m_theme.dialogBackground);
    ApplyThemeColoursRecursive(this, m_theme.text, m_theme.inputBackground, m_theme.text);
    for (wxPanel* divider : m_dividers) divider->SetBackgroundColour(m_theme.border);
    for (wxComboBox* choice : {m_modelChoice, m_themeChoice}) {
        choice->SetBackgroundColour(m_theme.inputBackground);
        choice->SetForegroundColour(m_theme.text);
    }
    m_modelStatus->SetForegroundColour(m_theme.mutedText);
    m_defaultFolderLine->SetForegroundColour(m_theme.mutedText);
    for (wxCheckBox* box : {m_kvCacheBox, m_mtpBox, m_agentDefaultBox, m_contextMeterBox}) {
        box->SetForegroundColour(m_theme.text);
        box->SetBackgroundColour(m_theme.dialogBackground);
    }
    TickSliderColours colours;
    colours.track = m_theme.border;
    colours.fill = m_theme.accent;
    colours.thumb = m_theme.accent;
    colours.activeLabel = m_theme.text;
    colours.label = m_theme.mutedText;
    m_contextSlider->SetColours(colours);
    m_fontSizeSlider->SetColours(colours);
    for (wxButton* button : m_themedButtons) {
        button->SetBackgroundColour(m_theme.accent);
        button->SetForegroundColour(m_theme.accentText);
        button->Refresh();
    }
    m_cancelButton->SetBackgroundColour(m_theme.dialogBackground);
    m_cancelButton->SetForegroundColour(m_theme.mutedText);
    m_cancelButton->Refresh();
    // A theme colour that does not read on its background under GTK gives
    // way to black or white.
    KeepTextReadable(this);
    Refresh();
}

void SettingsDialog::UpdateModelListStatus() {
    // The entry picked so far stays picked when its file is still listed.
    const int pickedAt = m_modelChoice->GetSelection();
    // Has to be read before the lists are cleared. On the first call nothing is selected, so
    // m_model is looked for, which is how the opening model gets selected. The first entry has no
    // path of its own and leads to m_model too.
    const std::string picked =
        pickedAt > 0 && pickedAt < static_cast<int>(m_modelPaths.size()) ? m_modelPaths[pickedAt] : m_model;
    m_modelChoice->Clear();
    m_modelPaths.clear();
    const std::vector<std::string> files = ListModelFiles();
    const std::string folder = FolderInForce();
    // The first entry keeps the model of opening time, so a remote model or a
    // file no longer listed is never swapped for a file the user did not pick.
    const bool listed = std::find(files.begin(), files.end(), m_modelAtOpen) != files.end();
    wxArrayString entries;
    entries.reserve(files.size() + 1);
    // A model from opening time that is among the files has its own entry further down, so the
    // first one reads "(none)". One that is not among them, a remote model for example, lends the
    // first entry its name.
    entries.push_back(m_modelAtOpen.empty() || listed ? wxString("(none)")
                                                      : Utf8ToWx(ModelDisplayName(m_modelAtOpen)));
    // An empty path for the first entry keeps m_modelPaths in step with the drop-down: the path at
    // position i belongs to entry i, and the first file is at 1.
    m_modelPaths.push_back(std::string());
    int selected = 0;
    for (const std::string& path : files) {
        entries.push_back(Utf8ToWx(ModelEntryText(path, folder)));
        m_modelPaths.push_back(path);
        if (path == picked) selected = static_cast<int>(m_modelPaths.size()) - 1;
    }
    // In one call: the drop-down's model takes the rows without a signal each.
    m_modelChoice->Append(entries);
    // If the picked file is gone, `selected` is still 0 and the first entry is shown. Clear
    // dropped the old selection, so it must be set again each time.
    m_modelChoice->SetSelection(selected);
    if (files.empty()) {
        m_modelStatus->SetLabel(Utf8ToWx(NoModelsText(folder)));
    } else {
        m_modelStatus->SetLabel(Utf8ToWx(FoundModelsText(files.size())));
    }
}

// Reads the stored override anew on each call, so it is right directly after a write. An empty
// override means that the default folder applies.
std::string SettingsDialog::FolderInForce() const {
    const std::string folder = ReadModelsFolderOverride();
    return folder.empty() ? GetDefaultModelsDir() : folder;
}

// Follows the stored override: Reset and the default folder line appear only while another folder
// is chosen. Showing or hiding them changes the rows, hence the new layout at the end.
void SettingsDialog::UpdateModelsFolderLabel() {
    const bool overridden = !ReadModelsFolderOverride().empty();
    m_folderLine->SetLabel(Utf8ToWx(FolderInForce()));
    m_resetButton->Show(overridden);
    m_defaultFolderLine->SetLabel(overridden ? Utf8ToWx("Default:  " + GetDefaultModelsDir()) : wxString());
    m_defaultFolderLine->Show(overridden);
    RelayOut();
}

void SettingsDialog::RelayOut() {
    // Before the first show there is nothing to move: showing lays the
    // dialog out, and the scrolled area takes its size from its rows then.
    if (!IsShown()) return;
    // The order matters: the rows are placed first, then the scroll range is taken from them, and
    // the dialog's own sizer runs last.
    m_content->Layout();
    m_content->FitInside();
    Layout();
}

// Choosing the default folder itself is stored as no override, so it has the same effect as Reset.
// The write comes first because both updates read the folder back from where it is stored.
void SettingsDialog::StoreFolder(const std::string& chosen) {
    WriteModelsFolderOverride(SameFolder(chosen, GetDefaultModelsDir()) ? std::string() : chosen);
    UpdateModelsFolderLabel();
    UpdateModelListStatus();
}

void SettingsDialog::OnChangeModelsFolder(wxCommandEvent&) {
    const std::string start = FolderInForce();
    std::string chosen;
    // A chooser set in m_folderOpeners takes the place of the toolkit's picker. Either way an
    // empty string means that nothing was chosen, and the folder stays as it is.
    if (m_folderOpeners.chooseFolder) {
        chosen = m_folderOpeners.chooseFolder(this, "Choose models folder", start);
    } else {
        wxDirDialog picker(this, "Choose models folder", Utf8ToWx(start),
                           wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        if (picker.ShowModal() == wxID_OK) chosen = WxToUtf8(picker.GetPath());
    }
    if (!chosen.empty()) StoreFolder(chosen);
}

// Takes effect without a question. Leaving the dialog by Cancel still brings the earlier folder
// back, through the destructor.
void SettingsDialog::OnResetModelsFolder(wxCommandEvent&) {
    WriteModelsFolderOverride(std::string());
    UpdateModelsFolderLabel();
    UpdateModelListStatus();
}

void SettingsDialog::OnOpenModelsFolder(wxCommandEvent&) {
    const std::string folder = FolderInForce();
    EnsureAppFolders();
    if (m_folderOpeners.openFolder) {
        m_folderOpeners.openFolder(folder);
    } else {
        // The call wants a place for its error text. Nothing reads it, so a folder that does not
        // open is not reported to the user.
        std::string ignored;
        platform::OpenWithDefaultApp(folder, &ignored);
    }
}

void SettingsDialog::OnManageModels(wxCommandEvent&) {
    if (m_modelDialogs.manageModels) m_modelDialogs.manageModels(this, m_theme, m_loadedModel, m_modelAtOpen);
    // The managing dialog reports nothing back, so the files are listed again whatever happened in
    // it. After downloading, by contrast, they are listed again only when the call returns true.
    UpdateModelListStatus();
}

void SettingsDialog::OnDownloadModels(wxCommandEvent&) {
    if (m_modelDialogs.downloadModels && m_modelDialogs.downloadModels(this, m_theme))
        UpdateModelListStatus();
}

// The constructor has already written the summary, but without a count function and so for 0
// providers. It is written again now that the real count can be asked for.
void SettingsDialog::SetConnections(Connections connections) {
    m_connections = std::move(connections);
    UpdateProvidersSummary();
}

void SettingsDialog::UpdateProvidersSummary() {
    // An empty function would throw when called, so it counts as 0 providers.
    const size_t count = m_connections.count ? m_connections.count() : 0;
    m_providersSummary->SetLabel(Utf8ToWx(ProvidersSummaryText(count)));
    if (IsShown()) m_content->Layout();
}

// Opens the connections dialog and then refreshes the summary, also after a cancel, since
// providers may have changed meanwhile. If it ends with OK and a model was chosen, the selection
// is stored before OnOk runs, because Collect copies it into the result.
void SettingsDialog::OnManageConnections(wxCommandEvent&) {
    if (m_connections.open) {
        std::string selection;
        if (m_connections.open(this, &selection) == kOkId && !selection.empty()) {
            // A model chosen for this chat closes the settings as OK does.
            m_connectionSelection = selection;
            UpdateProvidersSummary();
            // OnOk does not look at its event, so an empty one serves to call it directly.
            wxCommandEvent ok(wxEVT_BUTTON, kOkId);
            OnOk(ok);
            return;
        }
    }
    UpdateProvidersSummary();
}

// Reads the controls as they stand and compares them with the opening values; it changes nothing
// and can be called at any time while the dialog exists.
SettingsResult SettingsDialog::Collect() const {
    SettingsResult r;
    r.connectionModelId = m_connectionSelection;
    const int modelAt = m_modelChoice->GetSelection();
    // Only a listed file the user picked replaces the model of opening time.
    r.localModelPath = modelAt > 0 && modelAt < static_cast<int>(m_modelPaths.size()) ? m_modelPaths[modelAt]
                                                                                      : std::string();
    // Every entry here is a real theme, so 0 is valid, whereas in the model list 0 stands for no
    // pick. With no selection at all the index is -1 and m_themeId is used.
    const int themeAt = m_themeChoice->GetSelection();
    r.themeName =
        themeAt >= 0 && themeAt < static_cast<int>(m_themeIds.size()) ? m_themeIds[themeAt] : m_themeId;
    r.contextLength = m_contextLength;
    r.fontSize = m_chatFontSize;
    r.agentDefault = m_agentDefaultBox->GetValue();
    r.contextMeter = m_contextMeterBox->GetValue();
    r.kvCacheQ8 = m_kvCacheBox->GetValue();
    r.mtp = m_mtpBox->GetValue();

    // An empty path is no change: opened with a.gguf, picking b.gguf sets the flag, while the
    // first entry or a.gguf itself leaves it unset.
    r.modelChanged = !r.localModelPath.empty() && r.localModelPath != m_modelAtOpen;
    r.themeChanged = r.themeName != m_themeIdAtOpen;
    r.contextLengthChanged = r.contextLength != m_contextLengthAtOpen;
    r.fontSizeChanged = r.fontSize != m_chatFontSizeAtOpen;
    // Compares the stored folder, as no member holds the new one. Changing it and then going back
    // to the opening folder counts as no change.
    r.modelsFolderChanged = ReadModelsFolderOverride() != m_folderOverrideAtOpen;
    r.agentDefaultChanged = r.agentDefault != m_agentDefaultAtOpen;
    r.kvCacheChanged = r.kvCacheQ8 != m_kvCacheAtOpen;
    r.mtpChanged = r.mtp != m_mtpAtOpen;
    return r;
}

// After OK it returns the copy made at that moment, so the answer no longer depends on the
// controls or the stored folder. Before that it gives the present state.
SettingsResult SettingsDialog::Result() const {
    return m_committed ? m_committedResult : Collect();
}

// Collects first, while m_themeId still holds its earlier value as the fallback. m_committed is
// set before the modal loop ends, so that the destructor keeps the new models folder and Result
// returns the stored copy.
void SettingsDialog::OnOk(wxCommandEvent&) {
    m_committedResult = Collect();
    if (!m_committedResult.localModelPath.empty()) m_model = m_committedResult.localModelPath;
    m_themeId = m_committedResult.themeName;
    m_committed = true;
    EndModal(kOkId);
}

// Needs to undo nothing itself: m_committed stays false, and from that the destructor knows to put
// the models folder back.
void SettingsDialog::OnCancel(wxCommandEvent&) {
    EndModal(kCancelId);
}
