#pragma once

// What the X screen shows, for the settings window tests: pixels through the
// toolkit's screen DC, window properties through xprop, the top-level
// windows through xwininfo (both from x11-utils, started by argument
// vector), and a timer that acts while a dialog runs modally.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/graphics.h>
#include <wx/timer.h>
#include <wx/window.h>

#include "tests/support/gui_test.h"

// After the toolkit's headers: X11's macros clash with names used there.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>

extern char** environ;

namespace xscreen {

// Standard output of a program, "" when it could not run or failed.
inline std::string RunProgram(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string out;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    if (spawned != 0) return "";
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

inline std::string Hex(unsigned long id) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", id);
    return text;
}

inline Window XidOf(wxWindow* window) {
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    GdkWindow* native = widget ? gtk_widget_get_window(widget) : nullptr;
    return native && GDK_IS_X11_WINDOW(native) ? GDK_WINDOW_XID(native) : 0;
}

inline void SyncX() {
    gdk_display_sync(gdk_display_get_default());
}

// The _GTK_THEME_VARIANT of an X window as xprop reads it: "dark", "light",
// or "" when the window has none.
inline std::string ThemeVariantOf(Window window) {
    SyncX();
    const std::string out = RunProgram({"xprop", "-id", Hex(window), "_GTK_THEME_VARIANT"});
    const size_t open = out.find("= \"");
    if (open == std::string::npos) return "";
    const size_t close = out.find('"', open + 3);
    return close == std::string::npos ? "" : out.substr(open + 3, close - open - 3);
}

// The root window's children that are mapped and viewable, by xwininfo.
inline std::set<std::string> ViewableTopLevels() {
    SyncX();
    std::set<std::string> viewable;
    std::istringstream lines(RunProgram({"xwininfo", "-root", "-children"}));
    std::string line;
    bool inChildren = false;
    while (std::getline(lines, line)) {
        // The list follows "N children:"; the lines above it name the root
        // and its parent "0x0", which xwininfo would take as "let me pick".
        if (!inChildren) {
            inChildren = line.find("children") != std::string::npos;
            continue;
        }
        const size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos || line.compare(at, 2, "0x") != 0) continue;
        const std::string id = line.substr(at, line.find(' ', at) - at);
        const std::string info = RunProgram({"xwininfo", "-id", id});
        if (info.find("Map State: IsViewable") != std::string::npos) viewable.insert(id);
    }
    return viewable;
}

// Windows viewable now that were not in `before`.
inline std::vector<std::string> NewTopLevels(const std::set<std::string>& before) {
    std::vector<std::string> extra;
    for (const std::string& id : ViewableTopLevels())
        if (!before.count(id)) extra.push_back(id);
    return extra;
}

// One pixel of the screen, read through the toolkit's screen DC.
inline wxColour ScreenPixel(const wxPoint& point) {
    SyncX();
    wxBitmap pixel(1, 1, 24);
    wxMemoryDC memory(pixel);
    wxScreenDC screen;
    // GDK keeps the root window's cairo surface between screen DCs, and
    // cairo answers reads from what it read before unless told the server
    // side changed.
    if (wxGraphicsContext* context = screen.GetGraphicsContext())
        cairo_surface_mark_dirty(cairo_get_target(static_cast<cairo_t*>(context->GetNativeContext())));
    memory.Blit(0, 0, 1, 1, &screen, point.x, point.y);
    memory.SelectObject(wxNullBitmap);
    const wxImage image = pixel.ConvertToImage();
    return wxColour(image.GetRed(0, 0), image.GetGreen(0, 0), image.GetBlue(0, 0));
}

inline int Brightest(const wxColour& colour) {
    return std::max({int(colour.Red()), int(colour.Green()), int(colour.Blue())});
}

// Calls `step` every 10 ms while the dialog runs modally, until it returns
// true; ends the dialog with kTimedOut after about 5 s.
class ModalProbe : public wxTimer {
public:
    static constexpr int kTimedOut = 7002;

    ModalProbe(wxDialog& dialog, std::function<bool()> step) : m_dialog(dialog), m_step(std::move(step)) {
        Start(10);
    }
    void Notify() override {
        if (!m_dialog.IsModal()) return;
        if (m_step()) {
            Stop();
        } else if (++m_ticks > 500) {
            Stop();
            ADD_FAILURE() << "the dialog's step never finished";
            m_dialog.EndModal(kTimedOut);
        }
    }

private:
    wxDialog& m_dialog;
    std::function<bool()> m_step;
    int m_ticks = 0;
};

}  // namespace xscreen
