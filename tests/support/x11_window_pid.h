#pragma once

// The process that owns a top-level window, as its client told the X server.
// Header-only: only the executables that look at X windows link Xlib.

#include <sys/types.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace cvtest {

// _NET_WM_PID of `window`; 0 when its client set none. The atom is asked for
// on every call, since its number belongs to one X server.
inline pid_t WindowPid(Display* dpy, Window window) {
    const Atom atom = XInternAtom(dpy, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(dpy, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (count == 1) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}

}  // namespace cvtest
