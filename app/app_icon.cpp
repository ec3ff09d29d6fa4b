/*
 * Builds a set of icons from a PNG image and puts it on a top-level window. The PNG bytes built
 * into the program are tried first, and the file beside the executable is read only when those
 * bytes yield no icon. A failed load travels on as an image that is not IsOk() and then as an
 * empty bundle, which is what makes ApplyAppIcon move to the next source.
 */
#include "app/app_icon.h"

#include <Poco/Logger.h>

#include <wx/bitmap.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/stdpaths.h>
#include <wx/toplevel.h>

#include "app/app_state.h"

const char* const kAppIconFileName = "app_icon.png";

namespace {

// wxImage decodes PNG only once a handler is registered; looking it up first keeps repeated loads
// from adding another.
void EnsurePngHandler() {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
}

}  // namespace

wxImage LoadEmbeddedAppImage() {
    EnsurePngHandler();
    wxMemoryInputStream stream(kAppIconPng, kAppIconPngSize);
    wxImage image;
    wxLogNull quiet;  // a broken image is reported by our own log line
    image.LoadFile(stream, wxBITMAP_TYPE_PNG);
    return image;
}

wxImage LoadAppImageBesideExecutable() {
    EnsurePngHandler();
    wxFileName path(wxStandardPaths::Get().GetExecutablePath());
    path.SetFullName(kAppIconFileName);
    wxImage image;
    // A relative path would be resolved against the current folder, so it is refused here.
    if (!path.IsAbsolute() || !path.FileExists()) return image;
    wxLogNull quiet;
    image.LoadFile(path.GetFullPath(), wxBITMAP_TYPE_PNG);
    return image;
}

wxIconBundle MakeAppIconBundle(const wxImage& image) {
    wxIconBundle bundle;
    if (!image.IsOk()) return bundle;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        // A 256x256 source is scaled for the six smaller sizes and used unscaled for the last.
        const wxImage scaled = (image.GetWidth() == size && image.GetHeight() == size)
                                   ? image
                                   : image.Scale(size, size, wxIMAGE_QUALITY_HIGH);
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(scaled));
        if (icon.IsOk()) bundle.AddIcon(icon);
    }
    return bundle;
}

bool AppState::ApplyAppIcon(wxTopLevelWindow* window) {
    if (!window) return false;
    wxIconBundle icons = MakeAppIconBundle(LoadEmbeddedAppImage());
    if (!icons.IsEmpty()) {
        window->SetIcons(icons);
        if (m_logger) m_logger->information("Application icon loaded from embedded resource");
        return true;
    }
    icons = MakeAppIconBundle(LoadAppImageBesideExecutable());
    if (!icons.IsEmpty()) {
        window->SetIcons(icons);
        if (m_logger) m_logger->information("Application icon loaded from file");
        return true;
    }
    if (m_logger) m_logger->warning("Could not load application icon");
    return false;
}
