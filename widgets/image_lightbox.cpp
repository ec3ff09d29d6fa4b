/*
 * Shows an image in a borderless dialog sized to its parent. CvShowImageLightbox rejects an
 * invalid image, builds the dialog on the heap, runs it modally and destroys it afterwards. The
 * constructor works out the largest allowed picture, shrinks the image to it, lays out close mark,
 * picture and caption, and binds the handlers. Clicks, keys and the close event all end in
 * EndIfModal, while the context menu runs one of the caller's actions and leaves the dialog open.
 */
#include "widgets/image_lightbox.h"

#include <algorithm>

#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "app/glyphs.h"
#include "app/path_helpers.h"

wxSize LightboxMaxPictureSize(const wxSize& parentClient, int reserve) {
    // A parent of 1000 x 800 with a reserve of 76 allows 880 x 628. A size of 0 x 0, used when
    // there is no parent, falls back to 320 x 240.
    const int width = std::max(320, parentClient.x * 88 / 100);
    const int height = std::max(240, parentClient.y * 88 / 100 - reserve);
    return {width, height};
}

wxSize FitLightboxPicture(const wxSize& image, const wxSize& maxSize) {
    // An empty size is returned as it is, which also keeps the divisions below away from zero.
    if (image.x <= 0 || image.y <= 0) return image;
    if (image.x <= maxSize.x && image.y <= maxSize.y) return image;
    const double ratio =
        std::min(static_cast<double>(maxSize.y) / image.y, static_cast<double>(maxSize.x) / image.x);
    // An image of 1600 x 400 in 800 x 600 has ratio 0.5 and becomes 800 x 200. A very flat one,
    // 5000 x 2, would truncate to height 0, hence the lower limit of 1.
    return {std::max(1, static_cast<int>(image.x * ratio)), std::max(1, static_cast<int>(image.y * ratio))};
}

std::string LightboxCaptionText(const std::string& caption, const wxSize& image) {
    return caption + "  " GLYPH_MIDDLE_DOT "  " + std::to_string(image.x) + " " GLYPH_TIMES " " +
           std::to_string(image.y);
}

ImageLightboxDialog::ImageLightboxDialog(wxWindow* parent, const wxImage& image, const wxColour& background,
                                         const wxColour& foreground, const std::string& caption,
                                         std::vector<CvLightboxAction> actions)
    : wxDialog(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
      m_actions(std::move(actions)),
      m_foreground(foreground),
      m_muted((foreground.Red() + background.Red()) / 2, (foreground.Green() + background.Green()) / 2,
              (foreground.Blue() + background.Blue()) / 2, 255) {
    SetBackgroundColour(background);
    const bool hasCaption = !caption.empty();
    const wxSize parentClient = parent ? parent->GetClientSize() : wxSize(0, 0);
    const wxSize original(image.GetWidth(), image.GetHeight());
    // The caption line needs extra height, so a larger reserve is taken off the picture when there
    // is one.
    const wxSize maxSize = LightboxMaxPictureSize(parentClient, FromDIP(hasCaption ? 76 : 48));
    const wxSize fitted = FitLightboxPicture(original, maxSize);
    // Scaling is skipped when the image already fits, which keeps its pixels unchanged.
    wxImage shown = fitted == original ? image : image.Scale(fitted.x, fitted.y, wxIMAGE_QUALITY_HIGH);

    m_closeMark = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(GLYPH_CLOSE));
    m_closeMark->SetForegroundColour(m_muted);
    m_closeMark->SetBackgroundColour(background);
    wxFont markFont = GetFont();
    markFont.SetPointSize(markFont.GetPointSize() + 3);
    m_closeMark->SetFont(markFont);
    m_closeMark->SetCursor(wxCursor(wxCURSOR_HAND));
    m_closeMark->SetToolTip("Close (Esc)");
    m_closeMark->Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& event) {
        m_closeMark->SetForegroundColour(m_foreground);
        m_closeMark->Refresh();
        event.Skip();
    });
    m_closeMark->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& event) {
        m_closeMark->SetForegroundColour(m_muted);
        m_closeMark->Refresh();
        event.Skip();
    });

    m_picture = new wxStaticBitmap(this, wxID_ANY, wxBitmap(shown));

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->AddStretchSpacer();
    top->Add(m_closeMark, 0, wxTOP | wxRIGHT, FromDIP(10));
    sizer->Add(top, 0, wxEXPAND);
    // Without a caption the picture needs its own bottom margin; otherwise the caption's border
    // provides the space.
    sizer->Add(m_picture, 0, wxLEFT | wxRIGHT | (hasCaption ? 0 : wxBOTTOM), FromDIP(12));
    if (hasCaption) {
        // The caption states the size of the original image, not that of the shrunken picture.
        m_caption = new wxStaticText(this, wxID_ANY, Utf8ToWx(LightboxCaptionText(caption, original)),
                                     wxDefaultPosition, wxDefaultSize,
                                     wxALIGN_CENTRE_HORIZONTAL | wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
        m_caption->SetForegroundColour(m_muted);
        m_caption->SetBackgroundColour(background);
        wxFont captionFont = GetFont();
        captionFont.SetPointSize(std::max(8, captionFont.GetPointSize() - 1));
        m_caption->SetFont(captionFont);
        // The caption is never wider than the picture, so a long one is shortened in the middle
        // instead of widening the dialog.
        int width = std::min(m_caption->GetBestSize().x, fitted.x);
        m_caption->SetMinSize(wxSize(width, -1));
        m_caption->SetMaxSize(wxSize(fitted.x, -1));
        sizer->Add(m_caption, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, FromDIP(10));
    }
    // The dialog must have its final size before it is centred.
    SetSizerAndFit(sizer);
    CentreOnParent();

    // Mouse events do not travel from a child to its parent, so each control needs its own
    // binding. m_caption is null when there is no caption.
    for (wxWindow* target : {static_cast<wxWindow*>(this), static_cast<wxWindow*>(m_closeMark),
                             static_cast<wxWindow*>(m_picture), static_cast<wxWindow*>(m_caption)}) {
        if (target) target->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { EndIfModal(wxID_OK); });
    }
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndIfModal(wxID_CANCEL); });
    Bind(wxEVT_CHAR_HOOK, &ImageLightboxDialog::OnCharHook, this);
    Bind(wxEVT_CONTEXT_MENU, &ImageLightboxDialog::OnContextMenu, this);
    // The handler does not skip the event, so one raised on the picture is not handled a second
    // time by the dialog.
    m_picture->Bind(wxEVT_CONTEXT_MENU, &ImageLightboxDialog::OnContextMenu, this);

    m_chooseFromMenu = [](wxWindow* over, wxMenu& menu) { return over->GetPopupMenuSelectionFromUser(menu); };
}

void ImageLightboxDialog::EndIfModal(int code) {
    // EndModal is only valid while the dialog runs modally, so a close request at another time
    // does nothing.
    if (IsModal()) EndModal(code);
}

void ImageLightboxDialog::OnCharHook(wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
        case WXK_ESCAPE:
        case WXK_RETURN:
        case WXK_SPACE:
        case WXK_NUMPAD_ENTER:
            EndIfModal(wxID_CANCEL);
            return;
        default:
            // Other keys must be skipped, or the hook would swallow them.
            event.Skip();
    }
}

void ImageLightboxDialog::OnContextMenu(wxContextMenuEvent& event) {
    if (m_actions.empty()) return;
    wxMenu menu;
    // Menu ids are the list index plus one, so the choice is turned back with chosen - 1.
    for (size_t i = 0; i < m_actions.size(); ++i)
        menu.Append(static_cast<int>(i + 1), Utf8ToWx(m_actions[i].label));
    wxWindow* over = dynamic_cast<wxWindow*>(event.GetEventObject());
    const int chosen = m_chooseFromMenu ? m_chooseFromMenu(over ? over : this, menu) : wxID_NONE;
    // The lower bound is tested first because wxID_NONE is negative and would turn into a huge
    // number in the cast to size_t.
    if (chosen >= 1 && static_cast<size_t>(chosen) <= m_actions.size()) {
        // A copy: the action may be long and the list must stay intact.
        std::function<void()> action = m_actions[chosen - 1].action;
        if (action) action();
    }
}

void CvShowImageLightbox(wxWindow* parent, wxImage image, const wxColour& background,
                         const wxColour& foreground, const std::string& caption,
                         std::vector<CvLightboxAction> actions, const LightboxModalRunner& runner) {
    if (!image.IsOk()) {
        wxBell();
        return;
    }
    auto* dialog =
        new ImageLightboxDialog(parent, image, background, foreground, caption, std::move(actions));
    if (runner) {
        // A runner has to block until the dialog has closed, because the dialog is destroyed right
        // after it returns. The modal result is not used.
        runner(parent, dialog, true);
    } else {
        dialog->ShowModal();
    }
    dialog->Destroy();
}
