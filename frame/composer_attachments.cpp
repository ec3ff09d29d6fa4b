// The composer around its text: its height and the resize grip, large pastes
// that become text attachments, pasted images, the "Attach files" dialog, the
// row of attachment chips, and dropped files with the per-type attach
// functions shared with the file picker: images and small texts attach
// directly, documents, archives and large texts go through the DropImporter
// into the working folder first.

#include "frame/composer_attachments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include <Poco/Logger.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dnd.h>
#include <wx/frame.h>
#include <wx/mstream.h>
#include <wx/panel.h>
#include <wx/utils.h>
#include <wx/wrapsizer.h>

#include "app/app_state.h"
#include "app/conversation_folders.h"
#include "app/path_helpers.h"
#include "app/theme_data.h"
#include "conversation/base64_text.h"
#include "conversation/chat_history.h"
#include "conversation/pending_attachments.h"
#include "frame/attachment_texts.h"
#include "frame/composer_paste.h"
#include "frame/drop_routing.h"
#include "platform/fs.h"
#include "tools/files/drop_importer.h"
#include "widgets/attachment_chips.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/ui_services.h"

namespace {

// Converts the dropped names to UTF-8 and hands them to the composer, whose result tells wxWidgets
// whether the drop was accepted. The pointer is not owned, so the composer has to be alive
// whenever a drop arrives.
class AttachmentDropTarget : public wxFileDropTarget {
public:
    explicit AttachmentDropTarget(ComposerAttachments* composer) : m_composer(composer) {}

    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override {
        std::vector<std::string> paths;
        paths.reserve(names.size());
        for (const wxString& name : names) paths.push_back(name.utf8_string());
        return m_composer->HandleDroppedFiles(paths);
    }

private:
    ComposerAttachments* m_composer;
};

}  // namespace

ComposerAttachments::ComposerAttachments(Deps deps)
    : m_deps(std::move(deps)), m_attachments(std::make_unique<PendingAttachments>()) {
    if (m_deps.app) m_attachments->m_logger = m_deps.app->Logger();
}

// The test for the grip mirrors BindResizeGrip, which binds the size handler only when there is a
// grip.
ComposerAttachments::~ComposerAttachments() {
    // The window outlives its members: no size event may reach this object.
    if (m_deps.window && m_widgets.resizeGrip)
        m_deps.window->Unbind(wxEVT_SIZE, &ComposerAttachments::OnWindowSize, this);
}

// ---- construction ----

void ComposerAttachments::BuildChipRow(wxPanel* column, wxSizer* columnSizer, const ThemeData& theme) {
    m_chipPanel =
        new wxPanel(column, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    m_chipPanel->SetBackgroundColour(theme.background);
    m_chipSizer = new wxWrapSizer(wxHORIZONTAL, wxEXTEND_LAST_ON_EACH_LINE | wxREMOVE_LEADING_SPACES);
    m_chipPanel->SetSizer(m_chipSizer);
    m_chipPanel->Hide();
    // Index 1 puts the row after the column's first item, so the sizer must already hold one. The
    // row starts hidden and RebuildAttachmentChips shows it once there is an attachment.
    columnSizer->Insert(1, m_chipPanel, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, m_deps.window->FromDIP(10));
}

// Call once: each call binds the grip's handlers again. A saved height of 0 or less leaves the
// current value alone, 1 to 30 means automatic height (stored as 0), and 120 is taken as 120
// pixels.
void ComposerAttachments::SetWidgets(const Widgets& widgets, long savedHeight) {
    m_widgets = widgets;
    if (savedHeight > 0) m_inputAreaHeight = savedHeight <= 30 ? 0 : static_cast<int>(savedHeight);
    BindResizeGrip();
}

// SetWidgets must have run first, with a text input among the widgets, since the input is used
// here without a test.
void ComposerAttachments::InstallHooks() {
    wxFrame* window = m_deps.window;
    // A window takes ownership of its drop target and deletes it, so each window needs an object
    // of its own.
    window->SetDropTarget(new AttachmentDropTarget(this));
    if (m_widgets.inputPanel) m_widgets.inputPanel->SetDropTarget(new AttachmentDropTarget(this));
    m_widgets.input->SetDropTarget(new AttachmentDropTarget(this));

    m_widgets.input->m_onPasteImage = [this] {
        // While busy the hook answers false before the clipboard is opened.
        if (m_deps.isBusy()) return false;
        return PasteClipboardImage();
    };
    m_widgets.input->m_onPasteText = [this] {
        if (m_deps.isBusy() || m_deps.closing()) return false;
        return PasteAsTextAttachment();
    };
    if (m_widgets.attachButton)
        m_widgets.attachButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { OnAttachFiles(event); });
    // From here on chips follow the attachment list through this callback, so code that adds or
    // removes an attachment need not rebuild them itself.
    m_attachments->m_onChanged = [this] { RebuildAttachmentChips(); };
    m_thumbnailCache = std::make_shared<AttachmentThumbnailCache>();
}

void ComposerAttachments::ApplyTheme(const ThemeData& theme) {
    if (m_chipPanel) m_chipPanel->SetBackgroundColour(theme.background);
    // Chips are given the theme when they are created, so they are built anew instead of being
    // recoloured.
    RebuildAttachmentChips();
    if (m_widgets.resizeGrip) m_widgets.resizeGrip->SetBackgroundColour(theme.border);
}

int ComposerAttachments::ShowNotice(const AttachNotice& notice) {
    // Callers can pass any notice without testing it first; one with nothing to show opens no
    // dialog and counts as cancelled.
    if (!notice.show) return wxCANCEL;
    return m_deps.ui->ShowMessage(m_deps.window, notice.text, notice.caption, notice.style);
}

size_t ComposerAttachments::ThumbnailCacheSize() const {
    return m_thumbnailCache ? m_thumbnailCache->Size() : 0;
}

// Gives an unsaved conversation a file path and makes its folder. The prepared path is compared
// each time, so repeated calls for one conversation skip the folder work, while a changed path
// goes through it again.
void ComposerAttachments::EnsureConversationPath() {
    CurrentHistory& history = m_deps.history;
    if (!history) return;
    if (history->GetFilePath().empty()) history->SetFilePath(NewConversationFilePath());
    const std::string path = history->GetFilePath();
    if (path == m_conversationPathPrepared) return;
    // Remembered only once the folder exists, so a failed creation is retried.
    if (GetOrCreateConversationFolder(path, history->EffectiveTitle())) m_conversationPathPrepared = path;
}

// Returns an empty string on failure. The history must exist: EnsureConversationPath accepts a
// missing one, but the line after it does not.
std::string ComposerAttachments::PasteWorkspaceFolder() {
    EnsureConversationPath();
    const std::string conversation = GetConversationFolder(m_deps.history->GetFilePath());
    if (conversation.empty()) return std::string();
    const std::string folder = JoinPath(conversation, "Workspace");
    // Mode 0700 keeps pasted text readable by the owner alone. The second test also rejects a path
    // that exists but is no directory.
    if (!platform::MakeDirs(folder, 0700) || !platform::IsDirectory(folder)) return std::string();
    return folder;
}

// ---- composer height and the resize grip ----

int ComposerAttachments::ComposerAutoHeight() const {
    ChatInputCtrl* input = m_widgets.input;
    if (!input) return kComposerMinHeight;
    // An empty input counts as zero lines here, whatever the control itself would report.
    const int lines = input->IsEmpty() ? 0 : input->GetNumberOfLines();
    return ComposerAutoHeightFor(input->GetCharHeight(), lines);
}

void ComposerAttachments::LayoutComposer() {
    if (m_widgets.chatColumn) m_widgets.chatColumn->Layout();
    if (m_widgets.inputPanel) m_widgets.inputPanel->Layout();
}

// Chooses between the automatic height and the dragged one. With several lines, an automatic
// height of 90, a dragged one of 200 and a cap of 150 give max(90, min(200, 150)) = 150. The
// stored 200 is not changed by the cap, so a taller window can give the space back.
void ComposerAttachments::ApplyComposerHeight() {
    ChatInputCtrl* input = m_widgets.input;
    if (!input || !m_widgets.inputRowSizer) return;
    const bool singleLine = input->IsEmpty() || input->GetNumberOfLines() < 2;
    int height = ComposerAutoHeight();
    bool showGrip = false;
    if (singleLine) {
        // Falling back to one line forgets the dragged height. The test keeps the setting from
        // being saved again on each call when there is nothing to forget.
        if (m_inputAreaHeight > 0) {
            m_inputAreaHeight = 0;
            SaveInputAreaHeight(0);
        }
    } else {
        if (m_inputAreaHeight >= 1)
            height = std::max(
                height,
                std::min(m_inputAreaHeight, ComposerHeightCap(m_deps.window->GetClientSize().GetHeight())));
        showGrip = true;
    }
    // Layout runs only if the grip's visibility or the height really changed, which matters
    // because this is also called on window resizes.
    bool changed = false;
    wxPanel* grip = m_widgets.resizeGrip;
    if (grip && grip->IsShown() != showGrip) {
        grip->Show(showGrip);
        changed = true;
    }
    if (input->GetMinSize().GetHeight() != height) {
        input->SetMinSize(wxSize(input->GetMinSize().GetWidth(), height));
        changed = true;
    }
    if (changed) LayoutComposer();
}

void ComposerAttachments::BindResizeGrip() {
    wxPanel* grip = m_widgets.resizeGrip;
    if (!grip) return;
    grip->Bind(wxEVT_LEFT_DOWN, [this, grip](wxMouseEvent& event) {
        if (!m_widgets.input) return;
        m_gripDragging = true;
        // Screen coordinates are used because the grip itself moves as the composer grows;
        // positions relative to the grip would shift during the drag.
        m_gripStartScreenY = grip->ClientToScreen(event.GetPosition()).y;
        m_gripStartHeight = m_widgets.input->GetSize().GetHeight();
        // The automatic height is taken once at the press and serves as the lower limit for the
        // whole drag.
        m_gripStartAutoHeight = ComposerAutoHeight();
        // With the mouse captured, motion and release still arrive after the pointer has left the
        // narrow grip.
        if (!grip->HasCapture()) grip->CaptureMouse();
    });
    grip->Bind(wxEVT_MOTION, [this, grip](wxMouseEvent& event) {
        ChatInputCtrl* input = m_widgets.input;
        if (!m_gripDragging || !input) return;
        const int screenY = grip->ClientToScreen(event.GetPosition()).y;
        const int wanted = DraggedComposerHeight(m_gripStartHeight, m_gripStartScreenY, screenY,
                                                 m_deps.window->GetClientSize().GetHeight());
        // The stored and the shown height can differ. If 120 is wanted but the text needed 150 at
        // the press, the input stays at least 150 high while 120 is remembered, provided it is
        // above the minimum. At or below the minimum, 0 is stored and the height becomes automatic
        // again.
        m_inputAreaHeight = wanted <= kComposerMinHeight ? 0 : wanted;
        const int shown = std::max({wanted, m_gripStartAutoHeight, kComposerMinHeight});
        if (input->GetMinSize().GetHeight() != shown) {
            input->SetMinSize(wxSize(input->GetMinSize().GetWidth(), shown));
            LayoutComposer();
        }
    });
    grip->Bind(wxEVT_LEFT_UP, [this, grip](wxMouseEvent&) {
        if (!m_gripDragging) return;
        m_gripDragging = false;
        if (grip->HasCapture()) grip->ReleaseMouse();
        // Saved once on release, not for each motion event.
        SaveInputAreaHeight(m_inputAreaHeight);
    });
    // wxWidgets expects a window that captures the mouse to handle its loss. The capture is
    // already gone, so it must not be released here.
    grip->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { m_gripDragging = false; });
    // A double click returns to the automatic height and saves that choice.
    grip->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent&) {
        m_inputAreaHeight = 0;
        SaveInputAreaHeight(0);
        ApplyComposerHeight();
    });
    // Bound as a member function, not a lambda, so that the destructor can name the same handler
    // in Unbind.
    m_deps.window->Bind(wxEVT_SIZE, &ComposerAttachments::OnWindowSize, this);
}

void ComposerAttachments::OnWindowSize(wxSizeEvent& event) {
    // Without Skip the frame's own size handling would not run and its contents would not be laid
    // out.
    event.Skip();
    // Only a dragged height depends on the window's height, through its cap; an automatic one
    // needs no update.
    if (m_inputAreaHeight > 0 && m_widgets.input && m_widgets.inputRowSizer) ApplyComposerHeight();
}

// Handles Ctrl+Shift+V. The result says that the key was recognised, not that text was pasted: it
// is true even if the input lacks the focus or cannot paste.
bool ComposerAttachments::HandlePlainPasteKey(const wxKeyEvent& event) {
    if (event.GetKeyCode() != 'V' || !event.ControlDown() || !event.ShiftDown() || event.AltDown())
        return false;
    ChatInputCtrl* input = m_widgets.input;
    if (input && wxWindow::FindFocus() == input && input->IsEnabled() && input->CanPaste()) {
        // The flag is raised only around this one synchronous call, so the next ordinary paste
        // uses the hooks again.
        input->m_bypassPasteHooks = true;
        input->Paste();
        input->m_bypassPasteHooks = false;
    }
    return true;
}

// ---- pastes ----

bool ComposerAttachments::PasteAsTextAttachment() {
    // False means the paste was not taken: busy, closing, no readable text or a text short enough
    // to stay inline. True means it was dealt with here, either attached or refused with a notice.
    if (!m_widgets.input || !m_deps.history || m_deps.isBusy() || m_deps.closing()) return false;
    std::string text;
    {
        // The block limits the lock, so the clipboard is closed again before any file is written
        // or a dialog opens.
        wxClipboardLocker lock;
        if (!lock) return false;
        if (!wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && !wxTheClipboard->IsSupported(wxDF_TEXT))
            return false;
        wxTextDataObject data;
        if (!wxTheClipboard->GetData(data)) return false;
        text = data.GetText().utf8_string();
    }
    // The size is in UTF-8 bytes, so "é" counts as two. A text of exactly the limit stays inline.
    if (text.size() <= kPasteInlineMaxBytes) return false;

    // An empty reason means "go on". Each later step runs only while it is empty, so no folder is
    // made for a paste already refused for its size or the attachment count.
    std::string reason = PasteRefusalReason(text.size(), m_attachments->Count());
    std::string folder;
    if (reason.empty()) {
        folder = PasteWorkspaceFolder();
        if (folder.empty()) reason = kPasteFolderFailedReason;
    }
    if (reason.empty()) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // The file is written first because the attachment needs its path. If adding fails, the
        // file is removed again, so the folder keeps no paste without an attachment.
        const PastedTextFile saved = SavePastedTextFile(folder, text, local);
        if (!saved.ok) {
            reason = saved.error;
        } else if (m_attachments->AddPastedText(text, saved.path)) {
            m_deps.history->NoteAttachmentsChanged();
            m_deps.focusComposer();
            return true;
        } else {
            ::unlink(saved.path.c_str());
            reason = kPasteAddFailedReason;
        }
    }
    if (m_deps.app && m_deps.app->Logger())
        m_deps.app->Logger()->warning("paste: large text refused: " + reason);
    // Every refusal ends here, whichever step set the reason, and is logged before the dialog is
    // shown.
    ShowNotice({true, PasteRefusalMessage(reason), kPasteCaption, wxOK | wxICON_WARNING});
    return true;
}

bool ComposerAttachments::PasteClipboardImage() {
    wxBitmap bitmap;
    {
        wxClipboardLocker lock;
        if (!lock) return false;
        if (!wxTheClipboard->IsSupported(wxDF_BITMAP)) return false;
        wxBitmapDataObject data;
        if (!wxTheClipboard->GetData(data)) return false;
        // The bitmap is taken out of the data object so that conversion can happen after the
        // clipboard is closed.
        bitmap = data.GetBitmap();
    }
    if (!bitmap.IsOk()) return false;
    const wxImage image = bitmap.ConvertToImage();
    wxMemoryOutputStream out;
    // The image is encoded as PNG in memory. This needs wxWidgets' PNG handler to be registered;
    // without it SaveFile fails and nothing is attached.
    if (!image.IsOk() || !image.SaveFile(out, wxBITMAP_TYPE_PNG)) return false;
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    // The attachment list takes the image as base64 text, not as raw bytes. Focus is restored only
    // if it accepts the image.
    if (!m_attachments->AddClipboardImage(EncodeBase64(bytes), "clipboard_image.png")) return false;
    m_deps.restoreFocusDeferred();
    return true;
}

// ---- the "Attach files" dialog ----

void ComposerAttachments::OnAttachFiles(wxCommandEvent&) {
    if (m_deps.isBusy()) return;
    // Tested before the dialog opens so that nobody picks files that cannot be added; the loop
    // tests again because each success uses up room.
    if (m_attachments->Count() >= kComposerMaxAttachments) {
        ShowNotice(AttachLimitNotice());
        return;
    }
    const std::vector<std::string> paths = m_deps.ui->ChooseOpenFiles(
        m_deps.window, kAttachFilesTitle, std::string(), WithUpperCasePatterns(AttachFilesWildcard()));
    if (paths.empty()) return;

    int attached = 0;
    int failed = 0;
    int unsupported = 0;
    for (const std::string& path : paths) {
        // With room for two and five files that could all be attached, the third pass reports two
        // attached and stops, so the final summary is not shown.
        if (m_attachments->Count() >= kComposerMaxAttachments) {
            ShowNotice(AttachSkippedNotice(attached));
            return;
        }
        // No value means the type has no route here and counts as unsupported; false means a
        // supported file could not be attached.
        const std::optional<bool> ok = AttachByRoute(RouteForFile(path, false), path);
        if (!ok) {
            ++unsupported;
            continue;
        }
        *ok ? ++attached : ++failed;
    }
    ShowNotice(AttachSummaryNotice(attached, failed, unsupported, paths.size()));
}

// ---- chips ----

wxImage ComposerAttachments::AttachmentThumbnail(const PendingAttachment& item) {
    // Created here if InstallHooks has not yet done so.
    if (!m_thumbnailCache) m_thumbnailCache = std::make_shared<AttachmentThumbnailCache>();
    return m_thumbnailCache->Get(item);
}

// The index is the chip's position when it was built. It is checked against the current list, and
// anything but an image is ignored.
void ComposerAttachments::OpenImageChip(size_t index) {
    if (index >= m_attachments->Count()) return;
    const PendingAttachment& chosen = m_attachments->Items()[index];
    if (chosen.kind != PendingAttachmentKind::Image) return;
    wxImage full;
    {
        // The busy cursor covers only the decoding and is gone before the lightbox opens or the
        // bell sounds.
        wxBusyCursor busy;
        full = DecodeAttachmentImage(chosen);
    }
    if (!full.IsOk()) {
        m_deps.ui->Bell();
        return;
    }
    const ThemeData& theme = m_deps.app->Theme();
    m_deps.ui->ShowImageLightbox(m_deps.window, full, theme.background, theme.text, chosen.filename, {});
}

void ComposerAttachments::RebuildAttachmentChips() {
    // Does nothing before the row is built or once the shared alive flag is missing or false, so a
    // late change cannot touch windows being torn down.
    if (!m_chipPanel || !m_chipSizer || !m_deps.alive || !*m_deps.alive) return;
    // Passing true destroys the chip windows too; otherwise the old chips would remain children of
    // the panel.
    m_chipSizer->Clear(true);
    const std::vector<PendingAttachment>& items = m_attachments->Items();
    if (items.empty()) {
        // With no attachments left, no thumbnail is needed and the cache gives up its images.
        if (m_thumbnailCache) m_thumbnailCache->Clear();
        m_chipPanel->Hide();
    } else {
        for (size_t i = 0; i < items.size(); ++i) {
            const PendingAttachment& item = items[i];
            AttachmentChipInfo info;
            info.isImage = item.kind == PendingAttachmentKind::Image;
            info.name = item.filename;
            info.kindLabel = AttachmentKindLabel(item);
            // A negative size would become a huge number when converted to unsigned, so it is
            // shown as 0.
            info.byteSize = item.byteSize > 0 ? static_cast<uint64_t>(item.byteSize) : 0;
            if (info.isImage) info.image = AttachmentThumbnail(item);
            auto remove = [this](size_t index) { m_attachments->Remove(index); };
            auto open = [this](size_t index) { OpenImageChip(index); };
            // The panel owns the chip as its child window. The info is moved into it and must not
            // be used afterwards.
            auto* chip =
                new AttachmentChip(m_chipPanel, i, std::move(info), m_deps.app->Theme(), remove, open);
            m_chipSizer->Add(chip, 0, wxRIGHT | wxBOTTOM, m_deps.window->FromDIP(8));
        }
        m_chipPanel->Show();
        m_chipPanel->Layout();
    }
    // Needed in both branches, since showing or hiding the row changes the space left for the rest
    // of the column.
    LayoutComposer();
}

// ---- dropped files and the per-type routes ----

void ComposerAttachments::CreateDropImporter() {
    // The callbacks capture this composer, so they may run only while it exists. They lead back
    // into the same attachment list that direct attachments use, and so into the same chip
    // rebuild.
    DropImporter::Callbacks callbacks;
    // The answer is the same for every file and type, so both arguments are ignored.
    callbacks.isBusy = [this](const std::string&, const DropImportItem&) { return m_deps.isBusy(); };
    callbacks.postStatus = [this](const std::string& text) { m_deps.postStatus(text); };
    callbacks.workingFolder = [this] { return m_deps.workingFolder(); };
    callbacks.afterImport = [this] { m_deps.restoreFocusDeferred(); };
    callbacks.afterCopy = [this] {
        // There may be no conversation by the time a copy is done; then there is nothing to mark
        // as changed.
        if (!m_deps.history) return;
        m_deps.history->NoteAttachmentsChanged();
    };
    callbacks.importPdf = [this](const std::string& full, const std::string& relative) {
        return m_attachments->AddPdf(full, relative);
    };
    callbacks.importSpreadsheet = [this](const std::string& full, const std::string& relative) {
        return m_attachments->AddSpreadsheet(full, relative);
    };
    callbacks.importWordDocument = [this](const std::string& full, const std::string& relative) {
        return m_attachments->AddWordDocument(full, relative);
    };
    callbacks.importCsv = [this](const std::string& full, const std::string& relative) {
        return m_attachments->AddCsv(full, relative);
    };
    callbacks.importZip = [this](const std::string& full, const std::string& relative) {
        return m_attachments->AddZip(full, relative);
    };
    // Serves large texts only, as AttachTextFile adds small ones directly.
    callbacks.importText = [this](const std::string& full, const std::string& relative) {
        return m_attachments->AddLargeTextAsVariable(full, relative);
    };
    m_dropImporter = std::make_shared<DropImporter>(std::move(callbacks));
}

// Shared by the dialog and by drops. A route without a case here, such as MacroWordDocument, gives
// no value, which the dialog counts as unsupported and a drop treats as not accepted.
std::optional<bool> ComposerAttachments::AttachByRoute(FileRoute route, const std::string& path) {
    switch (route) {
        case FileRoute::Pdf:
            return ImportPdf(path);
        case FileRoute::Spreadsheet:
            return ImportSpreadsheet(path);
        case FileRoute::WordDocument:
            return ImportWordDocument(path);
        case FileRoute::Csv:
            return ImportCsv(path);
        case FileRoute::Zip:
            return ImportZip(path);
        case FileRoute::Image:
            return AttachImageFile(path);
        case FileRoute::Text:
            return AttachTextFile(path);
        default:
            return std::nullopt;
    }
}

// True if at least one file was attached; a failed file does not stop the ones after it.
bool ComposerAttachments::HandleDroppedFiles(const std::vector<std::string>& paths) {
    bool accepted = false;
    for (const std::string& path : paths) {
        const FileRoute route = RouteForFile(path, true);
        // Documents with macros are not attached: they only get a status message, and need an
        // importer to show it.
        if (route == FileRoute::MacroWordDocument) {
            if (m_dropImporter && m_dropImporter->GetCallbacks().postStatus)
                m_dropImporter->GetCallbacks().postStatus(MacroDocumentNotice(path));
            continue;
        }
        // The attach call must stay on the left of ||. The other way round, the first success
        // would short-circuit the rest and later files would be skipped.
        accepted = AttachByRoute(route, path).value_or(false) || accepted;
    }
    return accepted;
}

bool ComposerAttachments::AttachImageFile(const std::string& path) {
    if (m_deps.isBusy()) return false;
    if (!m_attachments->AddImageFile(path)) return false;
    m_deps.restoreFocusDeferred();
    return true;
}

bool ComposerAttachments::AttachTextFile(const std::string& path) {
    if (m_deps.isBusy()) return false;
    struct stat st {};
    // Without a size the route cannot be chosen, so a failed stat ends the attempt. stat follows
    // symbolic links, so the size is that of the target.
    if (::stat(path.c_str(), &st) != 0) return false;
    // A text of exactly the limit still attaches directly; one byte more sends it through the
    // importer.
    if (static_cast<uint64_t>(st.st_size) <= kDirectTextMaxBytes) {
        if (!m_attachments->AddTextFile(path)) return false;
        m_deps.restoreFocusDeferred();
        return true;
    }
    if (!ImportThroughDropImporter(path, FileRoute::Text)) return false;
    m_deps.restoreFocusDeferred();
    return true;
}

// Returns false until CreateDropImporter has run. The route selects the import item, built from
// the callbacks set there.
bool ComposerAttachments::ImportThroughDropImporter(const std::string& path, FileRoute route) {
    if (!m_dropImporter) return false;
    const DropImportItem item = DropImportItemFor(route, m_dropImporter->GetCallbacks());
    return m_dropImporter->ImportDroppedFile(path, item);
}

// Unlike AttachImageFile, this and the import functions below make no busy test of their own; the
// importer is given isBusy as a callback.
bool ComposerAttachments::ImportPdf(const std::string& path) {
    return ImportThroughDropImporter(path, FileRoute::Pdf);
}

bool ComposerAttachments::ImportSpreadsheet(const std::string& path) {
    return ImportThroughDropImporter(path, FileRoute::Spreadsheet);
}

bool ComposerAttachments::ImportWordDocument(const std::string& path) {
    return ImportThroughDropImporter(path, FileRoute::WordDocument);
}

bool ComposerAttachments::ImportCsv(const std::string& path) {
    return ImportThroughDropImporter(path, FileRoute::Csv);
}

bool ComposerAttachments::ImportZip(const std::string& path) {
    return ImportThroughDropImporter(path, FileRoute::Zip);
}
