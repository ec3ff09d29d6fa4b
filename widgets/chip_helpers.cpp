/*
 * Turns attachment data into what a chip shows: short texts for size, type and tooltip, and a
 * thumbnail with rounded corners. The text builders share FormatFileSize(), whose empty result for
 * 0 bytes makes them leave out the size and its separator. MakeRoundedThumbnailImage() gets its
 * scaling from ComputeCoverCrop() and then fades the corner pixels by RoundedCornerCoverage(). The
 * functions keep no state between calls.
 */
#include "widgets/chip_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/glyphs.h"
#include "app/path_helpers.h"

wxString FormatFileSize(uint64_t bytes) {
    if (bytes == 0) return wxString();
    const double k = static_cast<double>(bytes) / 1024.0;
    char buffer[64];
    // The unit is chosen before rounding, so 1048575 bytes still count as below 1024 KB and print
    // as "1024 KB". GB is the last unit: 2 TB prints as "2048.0 GB".
    if (k < 1.0) {
        std::snprintf(buffer, sizeof buffer, "%llu B", static_cast<unsigned long long>(bytes));
    } else if (k < 1024.0) {
        std::snprintf(buffer, sizeof buffer, "%.0f KB", k);
    } else if (k / 1024.0 < 1024.0) {
        std::snprintf(buffer, sizeof buffer, "%.1f MB", k / 1024.0);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.1f GB", k / 1024.0 / 1024.0);
    }
    return wxString::FromAscii(buffer);
}

std::string ChipBadgeLabel(const std::string& name) {
    const size_t dot = name.rfind('.');
    // A name that ends in its dot has no extension. Only the last dot counts, so "a.tar.gz" gives
    // "GZ", and "notes.markdown" is cut to "MARK".
    if (name.empty() || dot == std::string::npos || dot + 1 >= name.size()) return "FILE";
    std::string extension = name.substr(dot + 1);
    extension.resize(Utf8SafeCutLength(extension, 4));
    if (extension.empty()) return "FILE";
    // Only ASCII letters change case: bytes of other characters stay intact.
    for (char& c : extension) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return extension;
}

wxColour BlendColour(const wxColour& a, const wxColour& b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    auto mix = [t](int from, int to) {
        // The sum is truncated, not rounded: from 10 to 21 at t = 0.5 gives 15.5 and so 15. The
        // alpha of both inputs is ignored.
        return static_cast<unsigned char>(static_cast<int>(from + (to - from) * t));
    };
    return wxColour(mix(a.Red(), b.Red()), mix(a.Green(), b.Green()), mix(a.Blue(), b.Blue()), 255);
}

bool IsLightBackground(const wxColour& background) {
    // The weights add up to 1, so luma stays on the 0 to 255 scale. Pure green gives about 150 and
    // counts as light, pure red about 76 and counts as dark.
    const double luma = 0.299 * background.Red() + 0.587 * background.Green() + 0.114 * background.Blue();
    return luma >= 128.0;
}

wxString ChipTooltip(const std::string& name, const std::string& kindLabel, uint64_t byteSize,
                     bool viewable) {
    wxString tip = Utf8ToWx(name);
    if (!kindLabel.empty()) tip << "\n" << Utf8ToWx(kindLabel);
    const wxString size = FormatFileSize(byteSize);
    // With no kind label the size starts its own line; otherwise it joins the kind's line after a
    // dot.
    if (!size.empty())
        tip << (kindLabel.empty() ? wxString("\n") : wxString::FromUTF8("  " GLYPH_MIDDLE_DOT "  ")) << size;
    if (viewable) {
        tip << wxString::FromUTF8("\nClick to view  " GLYPH_MIDDLE_DOT "  " GLYPH_TIMES " to remove");
    } else {
        tip << wxString::FromUTF8("\nClick " GLYPH_TIMES " to remove");
    }
    return tip;
}

wxString ChipDetailLine(const std::string& kindLabel, uint64_t byteSize) {
    const wxString size = FormatFileSize(byteSize);
    wxString line = Utf8ToWx(kindLabel);
    if (!line.empty() && !size.empty()) line << wxString::FromUTF8("  " GLYPH_MIDDLE_DOT "  ");
    line << size;
    return line;
}

CoverCrop ComputeCoverCrop(int imageWidth, int imageHeight, int width, int height) {
    CoverCrop crop;
    if (imageWidth <= 0 || imageHeight <= 0 || width <= 0 || height <= 0) return crop;
    // The larger ratio makes both sides reach the box. A 400 x 200 image for a 100 x 100 box has
    // ratios 0.25 and 0.5, so it scales to 200 x 100 and is cut at x = 50, y = 0.
    const double scale =
        std::max(static_cast<double>(width) / imageWidth, static_cast<double>(height) / imageHeight);
    // Rounding up and the lower bound keep the scaled image from ending a pixel short, which would
    // push the crop rectangle outside it.
    crop.scaledWidth = std::max(width, static_cast<int>(std::ceil(imageWidth * scale)));
    crop.scaledHeight = std::max(height, static_cast<int>(std::ceil(imageHeight * scale)));
    crop.x = (crop.scaledWidth - width) / 2;
    crop.y = (crop.scaledHeight - height) / 2;
    return crop;
}

double RoundedCornerCoverage(int x, int y, int width, int height, double radius) {
    // The radius is limited to half the shorter side, so opposite corners cannot overlap.
    const double r = std::max(0.0, std::min(radius, std::min(width, height) / 2.0));
    const bool left = x < r;
    const bool right = x >= width - r;
    const bool top = y < r;
    const bool bottom = y >= height - r;
    if (!((left || right) && (top || bottom))) return 1.0;
    const double cx = left ? r : width - r;
    const double cy = top ? r : height - r;
    // Distance is measured from the pixel's centre. In a 40 x 40 image with radius 8, pixel (2, 2)
    // is about 7.78 from the arc centre (8, 8) and gets 8 - 7.78 + 0.5 = 0.72; pixel (0, 0) is
    // about 10.6 away and gets 0.
    const double dx = x + 0.5 - cx;
    const double dy = y + 0.5 - cy;
    const double d = std::sqrt(dx * dx + dy * dy);
    return std::clamp(r - d + 0.5, 0.0, 1.0);
}

wxImage MakeRoundedThumbnailImage(const wxImage& image, int width, int height, double radius) {
    if (!image.IsOk() || width < 1 || height < 1 || image.GetWidth() == 0 || image.GetHeight() == 0) {
        return wxImage();
    }
    const CoverCrop crop = ComputeCoverCrop(image.GetWidth(), image.GetHeight(), width, height);
    wxImage scaled = image.Scale(crop.scaledWidth, crop.scaledHeight, wxIMAGE_QUALITY_HIGH);
    wxImage thumb = scaled.GetSubImage(wxRect(crop.x, crop.y, width, height));
    if (!thumb.IsOk()) return wxImage();
    // Without an alpha channel GetAlpha() returns null, so one is created before the loop writes
    // to it.
    if (!thumb.HasAlpha()) thumb.InitAlpha();
    unsigned char* alpha = thumb.GetAlpha();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double c = RoundedCornerCoverage(x, y, width, height, radius);
            if (c >= 1.0) continue;
            unsigned char& a = alpha[static_cast<size_t>(y) * width + x];
            // Coverage multiplies the existing alpha, so transparent parts of the source stay
            // transparent.
            a = static_cast<unsigned char>(static_cast<int>(c * a));
        }
    }
    return thumb;
}
