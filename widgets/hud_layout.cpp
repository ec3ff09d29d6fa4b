/*
 * Computes the geometry of the heads-up display from plain numbers and the measuring callbacks it
 * is given, and keeps no state between calls. MeasureHud turns a report into a HudLayout with
 * column widths, heights and a preferred size. FitHudSize then cuts that size down to a display
 * and HudPosition places the result. The scroll functions work in pixels on the content height
 * from the layout and the visible height from HudVisibleRowsHeight.
 */
#include "widgets/hud_layout.h"

#include <algorithm>
#include <cmath>

#include "app/path_helpers.h"

HudLayout MeasureHud(const HudModel& model, const std::vector<wxString>& buttonLabels, const HudMeasurer& m) {
    HudLayout l;
    l.inset = m.fromDip(14);
    l.gap = m.fromDip(14);
    l.barWidth = m.fromDip(96);
    l.barHeight = m.fromDip(6);
    l.lineHeight = m.charHeight + m.fromDip(5);

    // The label column is settled in a pass of its own, because the text widths below add the
    // final labelWidth to each labelled value.
    for (const HudModel::Section& section : model.sections) {
        for (const HudModel::Row& row : section.rows) {
            if (!row.label.empty()) l.labelWidth = std::max(l.labelWidth, m.textWidth(Utf8ToWx(row.label)));
        }
    }

    int textWidth = 0;
    for (const HudModel::Section& section : model.sections) {
        int titleWidth = m.boldTextWidth(Utf8ToWx(section.title));
        if (!section.subtitle.empty()) titleWidth += l.gap + m.textWidth(Utf8ToWx(section.subtitle));
        textWidth = std::max(textWidth, titleWidth);
        for (const HudModel::Row& row : section.rows) {
            const int valueWidth = m.textWidth(Utf8ToWx(row.value));
            if (row.bar < 0) {
                textWidth = std::max(textWidth, valueWidth + (row.label.empty() ? 0 : l.labelWidth + l.gap));
            } else {
                // Bar rows only widen the value column here; their full width is added up in
                // contentWidth.
                l.barValueWidth = std::max(l.barValueWidth, valueWidth);
            }
        }
    }

    int buttonsWidth = 0;
    for (const wxString& label : buttonLabels) buttonsWidth += l.gap + m.textWidth(label);

    // With a scale of 1, labels of 80 and bar values of 60 need 60 + 28 + 80 + 96 = 264, so the
    // floor of 360 wins and the width becomes 388.
    const int contentWidth = std::max(
        {l.barValueWidth + 2 * l.gap + l.labelWidth + l.barWidth, textWidth, buttonsWidth, m.fromDip(360)});
    l.width = contentWidth + 2 * l.inset;

    for (size_t i = 0; i < model.sections.size(); ++i) {
        const HudModel::Section& section = model.sections[i];
        if (i > 0) l.contentHeight += m.fromDip(10);
        l.contentHeight += l.lineHeight;
        if (section.bar >= 0) l.contentHeight += m.fromDip(8) + l.barHeight;
        l.contentHeight += l.lineHeight * static_cast<int>(section.rows.size());
    }
    l.footerHeight = l.lineHeight + m.fromDip(10);
    l.preferred = wxSize(l.width, l.contentHeight + l.footerHeight + 2 * l.inset);
    return l;
}

// The reverse of the height sum in MeasureHud: at the preferred height it gives back
// contentHeight, so nothing scrolls.
int HudVisibleRowsHeight(int clientHeight, const HudLayout& layout) {
    return std::max(0, clientHeight - 2 * layout.inset - layout.footerHeight);
}

int ClampHudScroll(int scroll, int contentHeight, int visibleHeight) {
    // The inner max keeps the upper bound from going below the lower one, which std::clamp does
    // not allow. Content that fits gets offset 0.
    return std::clamp(scroll, 0, std::max(0, contentHeight - visibleHeight));
}

wxSize FitHudSize(const HudLayout& layout, const wxRect& clientArea, const std::function<int(int)>& fromDip) {
    const int margin = fromDip(12);
    const int width =
        std::min(layout.preferred.GetWidth(), std::max(fromDip(240), clientArea.GetWidth() - 2 * margin));
    const int minHeight = layout.footerHeight + 3 * layout.lineHeight + 2 * layout.inset;
    // The minimum beats the display, but the preferred height beats both, so a short report is not
    // stretched.
    const int height =
        std::min(layout.preferred.GetHeight(), std::max(minHeight, clientArea.GetHeight() - 2 * margin));
    return wxSize(width, height);
}

wxPoint HudPosition(const wxRect& reference, const wxRect& area, const wxSize& popupSize, int scrollBarWidth,
                    int margin) {
    int x = reference.GetLeft() + reference.GetWidth() - popupSize.GetWidth() - scrollBarWidth - margin;
    int y = reference.GetTop() + reference.GetHeight() - popupSize.GetHeight() - margin;
    const int areaRight = area.GetLeft() + area.GetWidth();
    const int areaBottom = area.GetTop() + area.GetHeight();
    // The outer max comes last, so a popup wider than the area starts at its left edge.
    x = std::max(area.GetLeft(), std::min(x, areaRight - popupSize.GetWidth()) - 1);
    y = std::max(area.GetTop(), std::min(y, areaBottom - popupSize.GetHeight()) - 1);
    return wxPoint(x, y);
}

int HudWheelScroll(int scroll, int lineHeight, int rotation, int linesPerAction, int wheelDelta,
                   int contentHeight, int visibleHeight) {
    if (linesPerAction < 1) linesPerAction = 3;
    if (wheelDelta < 1) wheelDelta = 120;
    // Multiplying before dividing keeps small wheel steps: line height 20, rotation -40, 3 lines
    // and delta 120 scroll down by 20, where 40 / 120 alone would be 0.
    const int moved = scroll - lineHeight * rotation * linesPerAction / wheelDelta;
    return std::clamp(moved, 0, std::max(0, contentHeight - visibleHeight));
}

wxColour HudTrackColour(const wxColour& background, const wxColour& muted) {
    auto mix = [](int from, int to) {
        // Going from 255 towards 155 gives 237.
        return static_cast<unsigned char>(std::lround(from + 0.18 * (to - from)));
    };
    return wxColour(mix(background.Red(), muted.Red()), mix(background.Green(), muted.Green()),
                    mix(background.Blue(), muted.Blue()));
}

int HudBarFillWidth(double fraction, int width) {
    // A bar of -1, meaning none, ends up as width 0.
    const double f = std::min(std::max(fraction, 0.0), 1.0);
    return static_cast<int>(std::floor(f * width + 0.5));
}
