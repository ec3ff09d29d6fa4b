#pragma once

// The marker shown at the origin of a middle-button pan in the transcript:
// a ring with an up and a down arrow, 34 x 34 pixels.

#include <wx/popupwin.h>

class PanOriginIcon : public wxPopupWindow {
public:
    static constexpr int kSize = 34;

    explicit PanOriginIcon(wxWindow* parent);
    ~PanOriginIcon() override;

    // Centres the marker on a point in screen coordinates and shows it.
    void ShowAt(const wxPoint& screenOrigin);

private:
    void OnPaint(wxPaintEvent& event);
};
