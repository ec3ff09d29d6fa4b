#pragma once

// Window-free helpers of the attachment chips: size and badge texts, colour
// blending, the tooltip and the cover-cropped, rounded thumbnail image.

#include <wx/colour.h>
#include <wx/image.h>
#include <wx/string.h>

#include <cstdint>
#include <string>

// "" for 0 bytes, then B, KB (no decimals), MB and GB (one decimal).
wxString FormatFileSize(uint64_t bytes);

// Upper-cased extension, at most 4 bytes and never a broken character;
// "FILE" when the name has no usable extension.
std::string ChipBadgeLabel(const std::string& name);

// a + (b - a) * t per channel, t clamped to [0, 1], truncated, opaque.
wxColour BlendColour(const wxColour& a, const wxColour& b, double t);

// Light when the luma of the colour is 128 or more.
bool IsLightBackground(const wxColour& background);

// Name, kind and size, and the click hint of a chip.
wxString ChipTooltip(const std::string& name, const std::string& kindLabel, uint64_t byteSize, bool viewable);

// The second line of a file chip: kind and size joined when both exist.
wxString ChipDetailLine(const std::string& kindLabel, uint64_t byteSize);

// How a source image is scaled and cut so it covers a w x h box without
// letterboxing: scaled size, then the centred crop origin.
struct CoverCrop {
    int scaledWidth = 0;
    int scaledHeight = 0;
    int x = 0;
    int y = 0;
};
CoverCrop ComputeCoverCrop(int imageWidth, int imageHeight, int width, int height);

// Alpha factor (0..1) of pixel (x, y) of a w x h image whose corners are
// rounded with radius r.
double RoundedCornerCoverage(int x, int y, int width, int height, double radius);

// The thumbnail as an image with alpha: cover-scaled, centre-cropped, corners
// rounded. Invalid when the source cannot be used or the size is empty.
wxImage MakeRoundedThumbnailImage(const wxImage& image, int width, int height, double radius);
