#pragma once

// A slider that picks one value out of a short fixed list: each value is a
// tick with its label drawn under it, and the thumb always sits on a tick.
// Owner-drawn on a panel; the owner hears of a new value only through the
// change callback (once per change of the selected tick), never on
// construction, resize or recolouring. No keyboard handling.

#include <functional>
#include <string>
#include <vector>

#include <wx/colour.h>
#include <wx/panel.h>

struct TickSliderColours {
    wxColour track{55, 65, 80};
    wxColour fill{94, 181, 247};
    wxColour thumb{94, 181, 247};
    wxColour activeLabel{245, 245, 245};
    wxColour label{109, 127, 142};
};

class TickSlider : public wxPanel {
public:
    // `value` only decides the first selected tick (the nearest one). An
    // empty list becomes one tick of `value`, labelled with its decimal text.
    TickSlider(wxWindow* parent, std::vector<int> ticks, std::vector<std::string> labels, int value,
               std::function<void(int)> onChange);

    // The owner recolours and the control repaints.
    void SetColours(const TickSliderColours& colours);
    const TickSliderColours& Colours() const { return m_colours; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnSize(wxSizeEvent& event);
    void SelectFromX(int x);
    int Count() const { return static_cast<int>(m_ticks.size()); }

    std::vector<int> m_ticks;
    std::vector<std::string> m_labels;
    std::function<void(int)> m_onChange;
    int m_index = 0;
    bool m_dragging = false;
    TickSliderColours m_colours;
};
