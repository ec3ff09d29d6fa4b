#pragma once

// The "/yay" show: rockets rise from the bottom of a 60 x 20 grid, burst into
// sparks and fade, in 70 frames. Pure model; the transcript draws the cells.

#include <wx/colour.h>

#include <cstdint>
#include <random>
#include <vector>

#include "widgets/ascii_animation.h"

struct FireworksRocket {
    double x = 0;
    double y = 0;
    double vy = 0;      // rows per frame; negative rises
    double burstY = 0;  // bursts at or above this row
    wxColour colour;
};

struct FireworksSpark {
    double x = 0;
    double y = 0;
    double vx = 0;
    double vy = 0;
    double gravity = 0;
    int life = 0;
    int maxLife = 0;
    char glyph = '*';
    wxColour colour;
};

struct FireworksLaunch {
    int frame = 0;
    double column = 0;
};

class FireworksAnimation : public AsciiAnimation {
public:
    static constexpr int kWidth = 60;
    static constexpr int kHeight = 20;
    static constexpr int kFrameCount = 70;
    static constexpr int kIntervalMs = 100;

    // Seeded from the system's nondeterministic source.
    FireworksAnimation();
    // Seeded with a fixed value, so a show can be replayed exactly.
    explicit FireworksAnimation(uint32_t seed);

    void Restart() override;
    bool Step() override;
    std::vector<std::vector<AnimationCell>> GetCells() const override;
    int Width() const override { return kWidth; }
    int Height() const override { return kHeight; }
    int FrameIntervalMs() const override { return kIntervalMs; }

    // Read access for tests and diagnostics.
    int Frame() const { return m_frame; }
    const std::vector<FireworksRocket>& Rockets() const { return m_rockets; }
    const std::vector<FireworksSpark>& Sparks() const { return m_sparks; }
    const std::vector<FireworksLaunch>& Launches() const { return m_launches; }

    // What a spark of this age looks like: the glyph thins out and the colour
    // dims in the last half of its life.
    static char SparkGlyph(const FireworksSpark& spark);
    static wxColour SparkColour(const FireworksSpark& spark);
    static wxColour BlankColour();

private:
    void ClearGrid();
    void LaunchRocket(double column);
    void Burst(double x, double y, const wxColour& colour);
    double RandomReal(double from, double to);
    int RandomInt(int from, int to);

    int m_frame = 0;
    std::vector<std::vector<AnimationCell>> m_grid;
    std::vector<FireworksRocket> m_rockets;
    std::vector<FireworksSpark> m_sparks;
    std::vector<FireworksLaunch> m_launches;
    std::mt19937 m_rng;
};
