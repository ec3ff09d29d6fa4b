#pragma once

// The small round light in the model pill: lit while the selected model is
// ready. Owners write the members directly and then Refresh().

#include <wx/colour.h>
#include <wx/panel.h>

class StatusDot : public wxPanel {
public:
    StatusDot(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxSize(10, 10));
    ~StatusDot() override;

    bool m_active = true;
    int m_diameter = 10;
    wxColour m_activeColour{94, 181, 247};
    wxColour m_inactiveColour{109, 127, 142};

private:
    void OnPaint(wxPaintEvent& event);
};
