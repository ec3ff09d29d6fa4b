#pragma once

// The context report shown by the heads-up display: sections with a title,
// an optional subtitle and bar, and rows of label and value. Plain data.

#include <string>
#include <vector>

// Colour of a value or a bar; unknown numbers draw as Normal.
enum HudRowStyle : int {
    kHudNormal = 0,
    kHudMuted = 1,
    kHudWarning = 2,
    kHudDanger = 3,
    kHudHighlight = 4,
};

struct HudModel {
    struct Row {
        std::string label;  // may be empty: the value then stands alone
        std::string value;
        double bar = -1;  // fill fraction 0..1, -1 for none
        int style = kHudNormal;
    };
    struct Section {
        std::string title;
        std::string subtitle;
        double bar = -1;
        int barStyle = kHudNormal;
        std::vector<Row> rows;
    };

    std::vector<Section> sections;
    // Plain-text copy of the whole report, put on the clipboard by "Copy stats".
    std::string copyText;
};
