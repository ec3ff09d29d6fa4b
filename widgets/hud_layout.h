#pragma once

// Window-free layout of the context heads-up display: measuring the report,
// fitting it to a display, placing it in the anchor's corner, scrolling and
// bar widths. The popup feeds in its text measurements and DIP conversion.

#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

#include "widgets/hud_model.h"

struct HudMeasurer {
    std::function<int(int)> fromDip;                    // device-independent to device pixels
    std::function<int(const wxString&)> textWidth;      // in the regular font
    std::function<int(const wxString&)> boldTextWidth;  // in the bold font
    int charHeight = 0;                                 // of the regular font
};

struct HudLayout {
    int inset = 0;
    int gap = 0;
    int barWidth = 0;
    int barHeight = 0;
    int lineHeight = 0;
    int labelWidth = 0;     // widest non-empty row label
    int barValueWidth = 0;  // widest value of a row with a bar
    int width = 0;
    int contentHeight = 0;
    int footerHeight = 0;
    wxSize preferred;
};

HudLayout MeasureHud(const HudModel& model, const std::vector<wxString>& buttonLabels, const HudMeasurer& m);

// Height of the scrolling band of rows for a client height.
int HudVisibleRowsHeight(int clientHeight, const HudLayout& layout);

// Scroll offset clamped to [0, max(0, content - visible)].
int ClampHudScroll(int scroll, int contentHeight, int visibleHeight);

// The preferred size clamped to a display's client area (margin on each
// side, never below a usable minimum).
wxSize FitHudSize(const HudLayout& layout, const wxRect& clientArea, const std::function<int(int)>& fromDip);

// Top-left corner that puts the popup in the reference rectangle's
// bottom-right corner, clear of a scroll bar, kept inside the area.
wxPoint HudPosition(const wxRect& reference, const wxRect& area, const wxSize& popupSize, int scrollBarWidth,
                    int margin);

// New scroll offset after a wheel event (rotation, lines per action and
// wheel delta as the toolkit reports them).
int HudWheelScroll(int scroll, int lineHeight, int rotation, int linesPerAction, int wheelDelta,
                   int contentHeight, int visibleHeight);

// The bar track: the background moved 18 % towards the muted colour.
wxColour HudTrackColour(const wxColour& background, const wxColour& muted);

// Filled width of a bar (fraction clamped to 0..1, rounded half up).
int HudBarFillWidth(double fraction, int width);
