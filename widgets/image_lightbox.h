#pragma once

// The full-size image viewer: a borderless modal window over a dimmed
// parent, the picture fitted to the parent, a close mark, an optional
// caption with the image's size and an optional menu of the caller's actions.

#include <functional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/image.h>

class wxMenu;
class wxStaticBitmap;
class wxStaticText;

struct CvLightboxAction {
    std::string label;
    std::function<void()> action;  // runs while the lightbox stays open
};

// The largest picture the lightbox shows in a parent of `parentClient`:
// at least 320 x 240, else 88% of the parent less room for the close mark and
// the caption line (`reserve`, already in pixels).
wxSize LightboxMaxPictureSize(const wxSize& parentClient, int reserve);
// `image` shrunk (never grown) to fit `maxSize`, sides at least 1.
wxSize FitLightboxPicture(const wxSize& image, const wxSize& maxSize);
// caption "  ·  " width " × " height.
std::string LightboxCaptionText(const std::string& caption, const wxSize& image);

class ImageLightboxDialog : public wxDialog {
public:
    ImageLightboxDialog(wxWindow* parent, const wxImage& image, const wxColour& background,
                        const wxColour& foreground, const std::string& caption,
                        std::vector<CvLightboxAction> actions);

    wxStaticText* CloseMark() const { return m_closeMark; }
    wxStaticBitmap* Picture() const { return m_picture; }
    wxStaticText* CaptionLine() const { return m_caption; }
    const wxColour& MutedColour() const { return m_muted; }

    // Picks an entry of the action menu: its id (1, 2, ...) or wxID_NONE.
    // Tests replace it; by default the menu pops up under the pointer.
    std::function<int(wxWindow* over, wxMenu& menu)> m_chooseFromMenu;

private:
    void EndIfModal(int code);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnCharHook(wxKeyEvent& event);

    std::vector<CvLightboxAction> m_actions;
    wxColour m_foreground;
    wxColour m_muted;
    wxStaticText* m_closeMark = nullptr;
    wxStaticBitmap* m_picture = nullptr;
    wxStaticText* m_caption = nullptr;
};

// How the lightbox is shown modally: (parent, dialog, overlay click closes)
// -> modal result. Without one the dialog is shown modally on its own.
using LightboxModalRunner = std::function<int(wxWindow* parent, wxDialog* dialog, bool clickCloses)>;

// Shows the lightbox modally (through `runner` when given) and returns when
// it closes; an invalid image only rings the bell.
void CvShowImageLightbox(wxWindow* parent, wxImage image, const wxColour& background,
                         const wxColour& foreground, const std::string& caption,
                         std::vector<CvLightboxAction> actions, const LightboxModalRunner& runner = {});
