#pragma once

// Reads back what a shown window looks like on the X screen, for window
// tests that check painting. The toolkit's screen DC returns stale pixels
// under GTK 3, so the X server's framebuffer is read with ImageMagick's
// "import" (started by argument vector).

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/image.h>
#include <wx/window.h>

#include <cstdlib>
#include <string>

#include "platform/unique_fd.h"
#include "tests/support/gui_test.h"

extern char** environ;

namespace cvtest {

inline wxImage GrabScreenRect(const wxRect& rect) {
    char pattern[] = "/tmp/cv_grab_XXXXXX";
    platform::UniqueFd fd(mkstemp(pattern));
    if (!fd) return wxImage();
    fd.Reset();
    const std::string target = std::string("png:") + pattern;
    const std::string crop = std::to_string(rect.GetWidth()) + "x" + std::to_string(rect.GetHeight()) + "+" +
                             std::to_string(rect.GetX()) + "+" + std::to_string(rect.GetY());
    const char* argv[] = {"import",     "-silent", "-window",      "root", "-crop",
                          crop.c_str(), "+repage", target.c_str(), nullptr};
    pid_t pid = 0;
    wxImage image;
    if (posix_spawnp(&pid, "import", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) image.LoadFile(pattern, wxBITMAP_TYPE_PNG);
    }
    unlink(pattern);
    return image;
}

inline wxImage GrabWindow(wxWindow* window) {
    window->Refresh();
    window->Update();
    Settle();
    return GrabScreenRect(window->GetScreenRect());
}

// With CV_SAVE_SHOTS set to a folder, the window as shown goes there as
// `name` (a PNG), for a person to look at.
inline void SaveShotIfAsked(wxWindow* window, const std::string& name) {
    const char* dir = std::getenv("CV_SAVE_SHOTS");
    if (!dir || !*dir) return;
    const wxImage shot = GrabWindow(window);
    if (shot.IsOk()) shot.SaveFile(std::string(dir) + "/" + name, wxBITMAP_TYPE_PNG);
}

inline wxColour PixelAt(const wxImage& image, int x, int y) {
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

}  // namespace cvtest
