#pragma once

// Where a tick slider puts its ticks and which tick a value or a mouse
// position picks, without a window. Integer arithmetic throughout, so the
// drawing and the hit test agree to the pixel.

#include <vector>

// The first tick sits this far from the left edge and the last this far
// from the right edge.
constexpr int kTickSliderInset = 16;

// The x of tick `index` of `count` in a control `width` pixels wide.
int TickSliderTickX(int index, int count, int width);
// The thumb's offset from the first tick's x.
int TickSliderThumbOffset(int index, int count, int width);
// The tick nearest to `x`; a tie goes to the lower index. 0 for no ticks.
int TickSliderIndexAtX(int x, int count, int width);
// The tick whose value is nearest to `value`; a tie goes to the lower index.
int TickSliderIndexOfValue(const std::vector<int>& ticks, int value);
