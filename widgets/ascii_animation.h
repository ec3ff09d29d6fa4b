#pragma once

// A text-mode animation played at the end of the transcript: a grid of
// coloured characters that the owner steps on a timer and redraws.

#include <wx/colour.h>

#include <vector>

struct AnimationCell {
    char glyph = ' ';
    wxColour colour;  // always opaque
};

class AsciiAnimation {
public:
    virtual ~AsciiAnimation() = default;
    // Back to the first frame.
    virtual void Restart() = 0;
    // Advances one frame and returns true; once the show has ended it returns
    // false and changes nothing.
    virtual bool Step() = 0;
    // The current frame, top row first, each row Width() cells long.
    virtual std::vector<std::vector<AnimationCell>> GetCells() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual int FrameIntervalMs() const = 0;
};
