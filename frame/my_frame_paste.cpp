// The composer around its text: its height and the resize grip, large pastes
// that become text attachments, pasted images, the "Attach files" dialog and
// the row of attachment chips.

#include <unistd.h>

#include <algorithm>
#include <ctime>

#include <Poco/Logger.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/filedlg.h>
#include <wx/mstream.h>
#include <wx/utils.h>
#include <wx/wrapsizer.h>

#include "app/app_state.h"
#include "app/conversation_folders.h"
#include "app/path_helpers.h"
#include "conversation/base64_text.h"
#include "conversation/chat_history.h"
#include "conversation/pending_attachments.h"
#include "frame/composer_paste.h"
#include "frame/drop_routing.h"
#include "frame/my_frame.h"
#include "platform/fs.h"
#include "widgets/attachment_chips.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/ui_services.h"

// A notice whose show flag is false opens no dialog and gives wxCANCEL, so a caller can pass on
// whatever notice it was handed without testing it first, as OnAttachFiles does with its summary.
int MyFrame::ShowComposerNotice(const AttachNotice& notice) {
    if (!notice.show) return wxCANCEL;
    return m_ui.ShowMessage(this, notice.text, notice.caption, notice.style);
}

size_t MyFrame::ThumbnailCacheSize() const {
    return m_thumbnailCache ? m_thumbnailCache->Size() : 0;
}

// Gives a conversation without a file path a new one, then creates its folder. After a success the
// path is remembered and later calls return early; a different path goes through the creation
// again.
void MyFrame::EnsureConversationPath() {
    if (!m_history) return;
    if (m_history->GetFilePath().empty()) m_history->SetFilePath(NewConversationFilePath());
    const std::string path = m_history->GetFilePath();
    if (path == m_conversationPathPrepared) return;
    // Remembered only once the folder exists, so a failed creation is retried.
    if (GetOrCreateConversationFolder(path, m_history->EffectiveTitle())) m_conversationPathPrepared = path;
}

// Returns an empty string on any failure, which PasteAsTextAttachment turns into a refusal. The
// caller must have checked m_history: EnsureConversationPath tolerates null, but the line after it
// dereferences the pointer.
std::string MyFrame::PasteWorkspaceFolder() {
    EnsureConversationPath();
    const std::string conversation = GetConversationFolder(m_history->GetFilePath());
    if (conversation.empty()) return std::string();
    const std::string folder = JoinPath(conversation, "Workspace");
    // Mode 0700 limits the folder to its owner. The path must also prove to be a directory before
    // it is handed out.
    if (!platform::MakeDirs(folder, 0700) || !platform::IsDirectory(folder)) return std::string();
    return folder;
}

// ---- composer height and the resize grip ----

int MyFrame::ComposerAutoHeight() const {
    if (!m_input) return kComposerMinHeight;
    // An empty control is counted as 0 lines here, because a wxWidgets text control reports at
    // least one line even without text.
    const int lines = m_input->IsEmpty() ? 0 : m_input->GetNumberOfLines();
    return ComposerAutoHeightFor(m_input->GetCharHeight(), lines);
}

// Combines the automatic height with the one the user dragged, where m_inputAreaHeight 0 means no
// dragged height. For text of two or more lines the dragged height is capped by the window and
// can't go below the automatic one: with an automatic height of 80 and a cap of 150, a dragged 200
// gives 150 and a dragged 60 gives 80.
void MyFrame::ApplyComposerHeight() {
    if (!m_input || !m_inputRowSizer) return;
    const bool singleLine = m_input->IsEmpty() || m_input->GetNumberOfLines() < 2;
    int height = ComposerAutoHeight();
    bool showGrip = false;
    if (singleLine) {
        // Back at one line, the dragged height is dropped from the settings too. The test for a
        // positive value keeps later calls from saving the same zero again.
        if (m_inputAreaHeight > 0) {
            m_inputAreaHeight = 0;
            SaveInputAreaHeight(0);
        }
    } else {
        if (m_inputAreaHeight >= 1)
            height =
                std::max(height, std::min(m_inputAreaHeight, ComposerHeightCap(GetClientSize().GetHeight())));
        showGrip = true;
    }
    // Layout is redone only if the grip's visibility or the minimum height really differs, so
    // repeated calls with an unchanged result cost no layout.
    bool changed = false;
    if (m_resizeGrip && m_resizeGrip->IsShown() != showGrip) {
        m_resizeGrip->Show(showGrip);
        changed = true;
    }
    if (m_input->GetMinSize().GetHeight() != height) {
        m_input->SetMinSize(wxSize(m_input->GetMinSize().GetWidth(), height));
        changed = true;
    }
    if (changed) {
        if (m_chatColumn) m_chatColumn->Layout();
        if (m_inputPanel) m_inputPanel->Layout();
    }
}

// A press records the starting state, motion resizes the input live, and release saves the result.
// All handlers share m_gripDragging, so motion or release without a press on the grip does
// nothing.
void MyFrame::BindInputResizeHandle() {
    if (!m_resizeGrip) return;
    m_resizeGrip->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        if (!m_input) return;
        m_gripDragging = true;
        // Screen coordinates are needed because client ones are relative to the grip, which the
        // layouts done during the drag can move.
        m_gripStartScreenY = m_resizeGrip->ClientToScreen(event.GetPosition()).y;
        m_gripStartHeight = m_input->GetSize().GetHeight();
        // The automatic height is taken once at the press and stays the lower bound for what the
        // whole drag shows.
        m_gripStartAutoHeight = ComposerAutoHeight();
        // With the mouse captured, motion and release still arrive here after the pointer has left
        // the narrow grip.
        if (!m_resizeGrip->HasCapture()) m_resizeGrip->CaptureMouse();
    });
    m_resizeGrip->Bind(wxEVT_MOTION, [this](wxMouseEvent& event) {
        if (!m_gripDragging || !m_input) return;
        const int screenY = m_resizeGrip->ClientToScreen(event.GetPosition()).y;
        const int wanted = DraggedComposerHeight(m_gripStartHeight, m_gripStartScreenY, screenY,
                                                 GetClientSize().GetHeight());
        // Stored and shown heights can differ. With a minimum below 60 and an automatic height of
        // 100, a wanted height of 60 is stored as 60 while 100 is shown. A wanted height at or
        // below the minimum is stored as 0, which returns the composer to automatic sizing.
        m_inputAreaHeight = wanted <= kComposerMinHeight ? 0 : wanted;
        const int shown = std::max({wanted, m_gripStartAutoHeight, kComposerMinHeight});
        if (m_input->GetMinSize().GetHeight() != shown) {
            m_input->SetMinSize(wxSize(m_input->GetMinSize().GetWidth(), shown));
            if (m_chatColumn) m_chatColumn->Layout();
            if (m_inputPanel) m_inputPanel->Layout();
        }
    });
    m_resizeGrip->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
        if (!m_gripDragging) return;
        m_gripDragging = false;
        if (m_resizeGrip->HasCapture()) m_resizeGrip->ReleaseMouse();
        // Saving waits for the release so that motion events don't each write the setting.
        SaveInputAreaHeight(m_inputAreaHeight);
    });
    // wxWidgets expects a window that captures the mouse to handle losing it. The drag ends with
    // the height reached so far, without saving it or calling ReleaseMouse, as the capture is
    // already gone.
    m_resizeGrip->Bind(wxEVT_MOUSE_CAPTURE_LOST,
                       [this](wxMouseCaptureLostEvent&) { m_gripDragging = false; });
    m_resizeGrip->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent&) {
        m_inputAreaHeight = 0;
        SaveInputAreaHeight(0);
        ApplyComposerHeight();
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        // Skip lets the frame's default size handling run as well. Only a dragged height is capped
        // by the window's height, so an automatic composer is not recomputed here.
        event.Skip();
        if (m_inputAreaHeight > 0 && m_input && m_inputRowSizer) ApplyComposerHeight();
    });
}

// Takes Ctrl+Shift+V as a plain paste. The result is true for this key chord even when the
// composer lacks focus, is disabled or can't paste, so the chord counts as handled either way.
bool MyFrame::HandlePlainPasteKey(const wxKeyEvent& event) {
    if (event.GetKeyCode() != 'V' || !event.ControlDown() || !event.ShiftDown() || event.AltDown())
        return false;
    if (m_input && FindFocus() == m_input && m_input->IsEnabled() && m_input->CanPaste()) {
        // The flag must be up only while Paste runs; left set, it would still apply to the next
        // ordinary paste.
        m_input->m_bypassPasteHooks = true;
        m_input->Paste();
        m_input->m_bypassPasteHooks = false;
    }
    return true;
}

// ---- pastes ----

bool MyFrame::PasteAsTextAttachment() {
    // False means the paste was not taken over: the window can't accept it now, the clipboard has
    // no text, or the text is small. Past the size check the result is true even for a refusal,
    // since the user has then been told by a dialog.
    if (!m_input || !m_attachments || !m_history || IsBusy() || m_closing) return false;
    std::string text;
    {
        // The locker closes the clipboard at the end of this block, before the file is written or
        // a dialog opens.
        wxClipboardLocker lock;
        if (!lock) return false;
        if (!wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && !wxTheClipboard->IsSupported(wxDF_TEXT))
            return false;
        wxTextDataObject data;
        if (!wxTheClipboard->GetData(data)) return false;
        text = data.GetText().utf8_string();
    }
    // The limit counts UTF-8 bytes, not characters, so an accented letter such as é counts as two.
    // Text of exactly the limit is not turned into an attachment.
    if (text.size() <= kPasteInlineMaxBytes) return false;

    // An empty reason means the paste may go on. The limits are tested before the folder is
    // requested, so a paste over them creates nothing on disk.
    std::string reason = PasteRefusalReason(text.size(), m_attachments->Count());
    std::string folder;
    if (reason.empty()) {
        folder = PasteWorkspaceFolder();
        if (folder.empty()) reason = "Could not create the folder for this attachment.";
    }
    if (reason.empty()) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // The file is written first because the attachment needs its path. If adding the
        // attachment then fails, the file is unlinked so that it isn't left behind without an
        // owner.
        const PastedTextFile saved = SavePastedTextFile(folder, text, local);
        if (!saved.ok) {
            reason = saved.error;
        } else if (m_attachments->AddPastedText(text, saved.path)) {
            m_history->NoteAttachmentsChanged();
            FocusComposer();
            return true;
        } else {
            ::unlink(saved.path.c_str());
            reason = "Could not add the pasted text attachment.";
        }
    }
    if (m_app && m_app->Logger()) m_app->Logger()->warning("paste: large text refused: " + reason);
    ShowComposerNotice({true, PasteRefusalMessage(reason), "Paste Text Attachment", wxOK | wxICON_WARNING});
    return true;
}

// Encodes the clipboard bitmap as PNG in memory and attaches it as base64, without a file on disk.
// Each failure returns false without a notice.
bool MyFrame::PasteClipboardImage() {
    if (!m_attachments) return false;
    wxBitmap bitmap;
    {
        wxClipboardLocker lock;
        if (!lock) return false;
        if (!wxTheClipboard->IsSupported(wxDF_BITMAP)) return false;
        wxBitmapDataObject data;
        if (!wxTheClipboard->GetData(data)) return false;
        bitmap = data.GetBitmap();
    }
    if (!bitmap.IsOk()) return false;
    const wxImage image = bitmap.ConvertToImage();
    wxMemoryOutputStream out;
    if (!image.IsOk() || !image.SaveFile(out, wxBITMAP_TYPE_PNG)) return false;
    // The string gets its full size first, since CopyTo writes into existing memory and does not
    // grow it.
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    if (!m_attachments->AddClipboardImage(EncodeBase64(bytes), "clipboard_image.png")) return false;
    RestoreComposerFocusDeferred();
    return true;
}

// ---- the "Attach files" dialog ----

void MyFrame::OnAttachFiles(wxCommandEvent&) {
    if (IsBusy() || !m_attachments) return;
    if (m_attachments->Count() >= kComposerMaxAttachments) {
        ShowComposerNotice(AttachLimitNotice());
        return;
    }
    const std::vector<std::string> paths = m_ui.ChooseOpenFiles(this, "Attach files", std::string(),
                                                                WithUpperCasePatterns(AttachFilesWildcard()));
    if (paths.empty()) return;

    int attached = 0;
    int failed = 0;
    int unsupported = 0;
    for (const std::string& path : paths) {
        // Checked before each file because the selection can exceed the free places. With three
        // places left and five good files chosen, the fourth pass reports three attached and
        // returns, skipping the summary below.
        if (m_attachments->Count() >= kComposerMaxAttachments) {
            ShowComposerNotice(AttachSkippedNotice(attached));
            return;
        }
        // An empty optional means no route takes this kind of file and counts as unsupported;
        // false means a route tried and failed.
        const std::optional<bool> ok = AttachByRoute(RouteForFile(path, false), path);
        if (!ok) {
            ++unsupported;
            continue;
        }
        *ok ? ++attached : ++failed;
    }
    ShowComposerNotice(AttachSummaryNotice(attached, failed, unsupported, paths.size()));
}

// ---- chips ----

wxImage MyFrame::AttachmentThumbnail(const PendingAttachment& item) {
    if (!m_thumbnailCache) m_thumbnailCache = std::make_shared<AttachmentThumbnailCache>();
    return m_thumbnailCache->Get(item);
}

void MyFrame::RebuildAttachmentChips() {
    if (!m_chipPanel || !m_chipSizer || !m_attachments || !m_alive || !*m_alive) return;
    // Passing true destroys the old chip windows too. Chips are rebuilt from scratch because each
    // one carries its item's position in the list.
    m_chipSizer->Clear(true);
    const std::vector<PendingAttachment>& items = m_attachments->Items();
    if (items.empty()) {
        if (m_thumbnailCache) m_thumbnailCache->Clear();
        m_chipPanel->Hide();
    } else {
        for (size_t i = 0; i < items.size(); ++i) {
            const PendingAttachment& item = items[i];
            AttachmentChipInfo info;
            info.isImage = item.kind == PendingAttachmentKind::Image;
            info.name = item.filename;
            info.kindLabel = AttachmentKindLabel(item);
            // A negative size becomes 0 before the cast; otherwise -1 would turn into
            // 18446744073709551615.
            info.byteSize = item.byteSize > 0 ? static_cast<uint64_t>(item.byteSize) : 0;
            if (info.isImage) info.image = AttachmentThumbnail(item);
            auto remove = [this](size_t index) {
                if (m_attachments) m_attachments->Remove(index);
            };
            // The item is looked up at the click and the index checked again, as the list may have
            // changed since the chip was built.
            auto open = [this](size_t index) {
                if (!m_attachments || index >= m_attachments->Count()) return;
                const PendingAttachment& chosen = m_attachments->Items()[index];
                if (chosen.kind != PendingAttachmentKind::Image) return;
                wxImage full;
                {
                    // The inner block ends the busy cursor once decoding is done, before the bell
                    // or the lightbox.
                    wxBusyCursor busy;
                    full = DecodeAttachmentImage(chosen);
                }
                if (!full.IsOk()) {
                    m_ui.Bell();
                    return;
                }
                m_ui.ShowImageLightbox(this, full, m_app->Theme().background, m_app->Theme().text,
                                       chosen.filename, {});
            };
            auto* chip = new AttachmentChip(m_chipPanel, i, std::move(info), m_app->Theme(), remove, open);
            m_chipSizer->Add(chip, 0, wxRIGHT | wxBOTTOM, FromDIP(8));
        }
        m_chipPanel->Show();
        m_chipPanel->Layout();
    }
    if (m_chatColumn) m_chatColumn->Layout();
    if (m_inputPanel) m_inputPanel->Layout();
}
