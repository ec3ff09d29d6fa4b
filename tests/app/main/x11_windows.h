#pragma once

// Just enough Xlib to look at another process's top-level windows under Xvfb
// (no window manager): find them by title and owner, read their geometry and
// ask them to close the way a window manager would.

#include <string>
#include <vector>

#include <sys/types.h>

namespace cvtest {

struct XWindowInfo {
    unsigned long id = 0;
    std::string title;
    pid_t pid = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool mapped = false;
};

class XSession {
public:
    XSession();
    ~XSession();
    bool Ok() const { return m_display != nullptr; }

    // Mapped top-level windows (GTK puts them directly under the root).
    std::vector<XWindowInfo> TopLevels();
    std::vector<XWindowInfo> WindowsOf(pid_t pid);
    // WM_DELETE_WINDOW, as a window manager sends it when the user closes.
    void RequestClose(unsigned long window);

private:
    void* m_display = nullptr;
};

}  // namespace cvtest
