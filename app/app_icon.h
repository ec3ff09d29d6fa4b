#pragma once

// The application icon: PNG bytes built into the program, and the name of
// the file beside the executable that replaces them when they cannot be read.

#include <cstddef>

#include <wx/iconbndl.h>
#include <wx/image.h>

extern const unsigned char kAppIconPng[];
extern const size_t kAppIconPngSize;

extern const char* const kAppIconFileName;  // "app_icon.png"

// The built-in image; not IsOk() when the bytes cannot be decoded.
wxImage LoadEmbeddedAppImage();
// The icon file in the executable's folder (never the current folder).
wxImage LoadAppImageBesideExecutable();
// The image in the usual icon sizes, so the desktop need not scale it;
// empty for an image that is not IsOk().
wxIconBundle MakeAppIconBundle(const wxImage& image);
