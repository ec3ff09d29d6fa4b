#pragma once

// One chip per attachment waiting in the composer: an image as a square
// thumbnail with its name over a dark band, any other file as a wide card
// with an extension badge, its name and kind and size. The close mark in the
// top right corner removes it; clicking a viewable image opens it. A chip
// never changes its content; the window rebuilds the row instead.

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/image.h>
#include <wx/panel.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "widgets/chip_helpers.h"

struct ThemeData;
class wxGraphicsContext;

struct AttachmentChipInfo {
    bool isImage = false;
    std::string name;       // UTF-8 file name
    std::string kindLabel;  // "Image", "Text file", "PDF document", ...
    uint64_t byteSize = 0;
    wxImage image;  // thumbnail source, images only
};

// Cover-scaled, centre-cropped thumbnail with rounded corners; invalid when
// the image cannot be used.
wxBitmap MakeRoundedThumbnail(const wxImage& image, int width, int height, double radius);

class AttachmentChip : public wxPanel {
public:
    using Callback = std::function<void(size_t)>;

    AttachmentChip(wxWindow* parent, size_t index, AttachmentChipInfo info, const ThemeData& theme,
                   Callback onRemove, Callback onView);
    ~AttachmentChip() override;

    void ApplyTheme(const ThemeData& theme);
    // The close mark's hit box in client coordinates.
    wxRect CloseButtonRect() const;
    bool IsViewable() const;

    size_t Index() const { return m_index; }
    bool IsHovered() const { return m_hover; }
    bool IsCloseHovered() const { return m_hoverClose; }
    const wxBitmap& Thumbnail() const { return m_thumbnail; }

private:
    void OnLeftUp(wxMouseEvent& event);
    void OnEnter(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnPaint(wxPaintEvent& event);
    void PaintImageChip(wxGraphicsContext* gc, const wxSize& size);
    void PaintFileChip(wxGraphicsContext* gc, const wxSize& size);
    void PaintCloseMark(wxGraphicsContext* gc, const wxSize& size);
    void UpdateCursor();

    size_t m_index = 0;
    AttachmentChipInfo m_info;
    Callback m_onRemove;
    Callback m_onView;
    wxBitmap m_thumbnail;
    int m_height = 62;
    int m_cornerRadius = 10;
    int m_closeRadius = 9;
    bool m_hover = false;
    bool m_hoverClose = false;

    wxColour m_fill;
    wxColour m_fillHover;
    wxColour m_border;
    wxColour m_borderHover;
    wxColour m_textColour;
    wxColour m_mutedColour;
    wxColour m_accentColour;
    wxColour m_badgeTextColour;
    wxColour m_closeFill;
    wxColour m_closeFillHover;
    wxColour m_closeGlyph;
};
