/*
 * Puts thumbnails into the transcript and opens, saves or reveals the image files behind them.
 * AppendImages writes each thumbnail, tags it with its source path in the "cv:src" property and
 * registers a click range. The context menu and the left-button handler find the file again by
 * reading that tag from the control's buffer. Viewing and saving work on the file at that path,
 * not on the thumbnail, so both first check that it still exists. Handlers and actions that may
 * outlive this object hold a weak alive token and test it before they touch a member.
 */
#include "widgets/transcript_images.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include "app/path_helpers.h"
#include "platform/fs.h"
#include "widgets/artifact_files.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/thumbnail_cache.h"
#include "widgets/ui_services.h"

namespace {

enum ImageMenuId { kViewImage = 1, kSaveImage = 2, kShowInFolder = 3 };

std::string FileNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Empty for anything but a tagged image that starts exactly at `position`, so callers can probe
// neighbouring positions, negative ones included.
std::string ImageSourceAt(wxRichTextCtrl* ctrl, long position) {
    if (position < 0) return std::string();
    wxRichTextObject* object = ctrl->GetBuffer().GetLeafObjectAtPosition(position);
    auto* image = dynamic_cast<wxRichTextImage*>(object);
    // The lookup answers a paragraph's last object for its line break too.
    if (!image || image->GetRange().GetStart() != position || !image->GetProperties().HasProperty("cv:src")) {
        return std::string();
    }
    return WxToUtf8(image->GetProperties().GetPropertyString("cv:src"));
}

}  // namespace

std::string ImageSaveWildcard(const std::string& path) {
    std::string name = FileNameOf(path);
    size_t dot = name.rfind('.');
    // A leading dot does not start an extension, so ".png" gets the "All files" filter alone, as
    // does a name ending in a dot. "photo.JPG" gives "JPG image (*.jpg)|*.jpg|All files (*)|*".
    std::string ext =
        dot == std::string::npos || dot == 0 ? std::string() : ToLowerCopy(name.substr(dot + 1));
    if (ext.empty()) return "All files (*)|*";
    std::string upper = ext;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper + " image (*." + ext + ")|*." + ext + "|All files (*)|*";
}

void ShowFileInFolder(UiServices& ui, const std::string& path) {
    // A failure is dropped here: the error text goes nowhere and the caller is not told.
    std::string ignored;
    ui.ShowInFolder(path, &ignored);
}

TranscriptImages::TranscriptImages(TranscriptContext& context) : m_context(context) {
    // The default chooser, a member so that it can be replaced. It uses the control unchecked;
    // OnContextMenu calls it only after Usable().
    m_chooseFromMenu = [this](wxMenu& menu, const wxPoint& point) {
        return m_context.ctrl->GetPopupMenuSelectionFromUser(menu, point);
    };
    if (!m_context.ctrl) return;
    // The handlers stay bound to the control and can fire after this object is gone. The token is
    // captured by value and tested before `this` is used; an expired one passes the event on.
    std::weak_ptr<int> alive = m_context.alive;
    m_context.ctrl->Bind(wxEVT_CONTEXT_MENU, [this, alive](wxContextMenuEvent& event) {
        if (alive.expired()) {
            event.Skip();
            return;
        }
        OnContextMenu(event);
    });
    m_context.ctrl->Bind(wxEVT_LEFT_UP, [this, alive](wxMouseEvent& event) {
        if (alive.expired()) {
            event.Skip();
            return;
        }
        OnLeftUp(event);
    });
}

void TranscriptImages::AppendImages(const std::vector<std::string>& paths) {
    if (paths.empty() || !m_context.Usable()) return;
    ChatDisplay& display = *m_context.display;
    RichTextWriter& writer = display.Writer();
    bool any = false;
    {
        ChatDisplayFreezeGuard guard(m_context.ctrl, display.IsFollowing(), display.ReplayBatchDepth() == 0);
        std::weak_ptr<int> alive = m_context.alive;
        for (const auto& path : paths) {
            wxImage thumbnail;
            // A file that yields no thumbnail is left out without a trace, and if none can be
            // shown not even the closing blank line is written.
            if (!LoadOrCreateThumbnail(path, thumbnail)) continue;
            ClickableRange range;
            range.kind = ClickKind::Image;
            range.start = writer.LastPosition();
            writer.AppendImage(thumbnail, path);
            range.end = writer.LastPosition();
            // Must run before the line break is appended, because it looks for the image at the
            // very end of the buffer.
            TagLastImage(path);
            // `path` is captured by value: the action runs on a later click, long after the loop
            // and the caller's list.
            range.action = [this, alive, path] {
                if (!alive.expired()) ShowImageViewer(path);
            };
            display.AddClickable(std::move(range));
            writer.Append("\n", PlainStyle(m_context.textColour));
            any = true;
        }
        if (any) writer.Append("\n", PlainStyle(m_context.textColour));
    }
    if (any) display.RefreshAfterAppend();
}

void TranscriptImages::TagLastImage(const std::string& path) {
    if (path.empty() || !m_context.Usable()) return;
    const long end = m_context.display->Writer().LastPosition();
    if (end <= 0) return;
    auto* image =
        dynamic_cast<wxRichTextImage*>(m_context.display->Writer().Target().GetLeafObjectAtPosition(end - 1));
    // With the end at 42 the image must start at 41. The check keeps the tag off an object that
    // the lookup returns for a position it does not start at.
    if (image && image->GetRange().GetStart() == end - 1)
        image->GetProperties().SetProperty("cv:src", Utf8ToWx(path));
}

std::string TranscriptImages::ImagePathAt(long position) const {
    if (!m_context.ctrl) return std::string();
    // A hit can fall just behind the image as well as on it: an image at 41 is found from both 41
    // and 42.
    for (long p : {position, position - 1}) {
        std::string path = ImageSourceAt(m_context.ctrl, p);
        if (!path.empty()) return path;
    }
    return std::string();
}

// Gives -1 when the point is not on content, so a click in empty space does not pick the nearest
// image. The control must exist; both callers check Usable() first.
long TranscriptImages::HitPosition(const wxPoint& clientPoint) const {
    long position = -1;
    wxTextCtrlHitTestResult hit = m_context.ctrl->HitTest(clientPoint, &position);
    if (hit != wxTE_HT_ON_TEXT && hit != wxTE_HT_BEFORE) return -1;
    return position;
}

void TranscriptImages::OnContextMenu(wxContextMenuEvent& event) {
    // wxDefaultPosition marks a menu asked for from the keyboard. It has no point to look up, so
    // the event goes on to the control's own handling.
    if (!m_context.Usable() || event.GetPosition() == wxDefaultPosition) {
        event.Skip();
        return;
    }
    const wxPoint point = m_context.ctrl->ScreenToClient(event.GetPosition());
    const long position = HitPosition(point);
    const std::string path = position < 0 ? std::string() : ImagePathAt(position);
    if (path.empty()) {
        event.Skip();
        return;
    }
    wxMenu menu;
    menu.Append(kViewImage, "View image");
    menu.Append(kSaveImage, "Save image as...");
    menu.Append(kShowInFolder, "Show in folder");
    std::weak_ptr<int> alive = m_context.alive;
    const int chosen = m_chooseFromMenu ? m_chooseFromMenu(menu, point) : wxID_NONE;
    // The menu runs its own event loop, in which this object may be destroyed. Nothing of it may
    // be touched before this test; `path` is a local copy. A menu closed without a choice matches
    // none of the ids below.
    if (alive.expired()) return;
    if (chosen == kViewImage) ShowImageViewer(path);
    if (chosen == kSaveImage) SaveImageAs(path);
    if (chosen == kShowInFolder) ShowFileInFolder(*m_context.ui, path);
}

void TranscriptImages::OnLeftUp(wxMouseEvent& event) {
    // Skipped up front so that every early return leaves the click to the control; Skip(false)
    // below takes that back once an image is found.
    event.Skip();
    if (!m_context.Usable()) return;
    const long position = HitPosition(event.GetPosition());
    // Images with a range of their own are the controller's clicks.
    if (position < 0 || m_context.display->Clickables().Hit(position)) return;
    if (m_context.display->Renderer().CopyLinkAt(position)) return;
    const std::string path = ImagePathAt(position);
    if (path.empty()) return;
    event.Skip(false);
    // The event now stops here, so the control's own button-up handling will not release the mouse
    // it captured on the press. The viewer must not open with the capture still held.
    if (m_context.ctrl->HasCapture()) m_context.ctrl->ReleaseMouse();
    ShowImageViewer(path);
}

void TranscriptImages::ShowImageViewer(const std::string& path) {
    if (!m_context.Usable()) return;
    UiServices& ui = *m_context.ui;
    if (!platform::PathExists(path)) {
        ui.ShowMessage(m_context.ctrl, "The image file no longer exists:\n" + path, "View image",
                       wxOK | wxICON_INFORMATION);
        return;
    }
    wxImage image;
    {
        // Silences wxWidgets' own load errors, as a file that cannot be decoded is answered with
        // the bell. The block ends the silence before the viewer opens.
        wxLogNull quiet;
        if (!image.LoadFile(Utf8ToWx(path), wxBITMAP_TYPE_ANY) || !image.IsOk()) {
            ui.Bell();
            return;
        }
    }
    wxWindow* top = wxGetTopLevelParent(m_context.ctrl);
    std::weak_ptr<int> alive = m_context.alive;
    // Each action carries its own copy of the path and the token, since the lightbox receives them
    // to call later.
    std::vector<CvLightboxAction> actions = {
        {"Save image as...",
         [this, alive, path] {
             if (!alive.expired()) SaveImageAs(path);
         }},
        {"Show in folder",
         [this, alive, path] {
             if (!alive.expired()) ShowFileInFolder(*m_context.ui, path);
         }},
    };
    ui.ShowImageLightbox(top ? top : m_context.ctrl, image, m_context.ctrl->GetBackgroundColour(),
                         m_context.ctrl->GetForegroundColour(), FileNameOf(path), std::move(actions));
}

void TranscriptImages::SaveImageAs(const std::string& path) {
    if (!m_context.Usable()) return;
    UiServices& ui = *m_context.ui;
    if (!platform::PathExists(path)) {
        ui.ShowMessage(m_context.ctrl, "The image file no longer exists:\n" + path, "Save image",
                       wxOK | wxICON_INFORMATION);
        return;
    }
    const std::string chosen = ui.ChooseSaveFile(m_context.ctrl, "Save image as", std::string(),
                                                 FileNameOf(path), ImageSaveWildcard(path));
    // No name chosen: leave quietly, with nothing written.
    if (chosen.empty()) return;
    std::string error;
    if (!CopyFileOver(path, chosen, &error)) {
        ui.ShowMessage(m_context.ctrl, "Could not write:\n" + chosen, "Save image", wxOK | wxICON_ERROR);
    }
}
