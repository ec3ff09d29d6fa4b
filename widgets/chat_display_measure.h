#pragma once

// A drawing context for laying out the transcript that measures text the
// way the screen does, but each word once per font: a rich text layout asks
// for the same run's extents several times (its partial extents, each
// line's width, a character height and an "X" for the descent), and every
// real measurement builds and shapes a Pango layout. Runs are measured in
// pieces that end after a space, so kerning across a space is not applied;
// shaping within a word is. For layout only; it draws nothing.

#include <memory>

#include <wx/dc.h>

class ChatDisplayMeasureImpl;

class ChatDisplayMeasureDC : public wxDC {
public:
    ChatDisplayMeasureDC();
    ~ChatDisplayMeasureDC() override;
    // Real measurements made so far (a seam for tests).
    long Misses() const;

private:
    ChatDisplayMeasureImpl& Impl() const;
};
