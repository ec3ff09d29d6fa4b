#pragma once

// What the transcript's tool blocks, approval cards, file boxes and images
// share: the transcript controller and its control, the road to dialogs and
// launchers, the colours they draw with and an alive token that the click
// actions they register check before they touch their owner.

#include <memory>

#include <wx/colour.h>
#include <wx/richtext/richtextctrl.h>

class ChatDisplay;
class UiServices;

inline const wxColour kTranscriptLinkColour{170, 190, 230};
inline const wxColour kToolErrorColour{220, 90, 90};

struct TranscriptContext {
    ChatDisplay* display = nullptr;
    wxRichTextCtrl* ctrl = nullptr;  // null: every operation does nothing
    UiServices* ui = nullptr;
    wxColour textColour{245, 245, 245};
    std::shared_ptr<int> alive = std::make_shared<int>(1);

    bool Usable() const { return display && ctrl && ui; }
};
