/*
 * Lists the viewable windows directly under the root of the default X display, with title, owning
 * process and geometry, and asks a window to close. The constructor opens the connection that the
 * other methods share, and the destructor closes it. Without a connection, listing gives an empty
 * vector and a close request does nothing.
 */
#include "tests/app/main/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/x11_window_pid.h"

namespace cvtest {

namespace {

Display* D(void* p) {
    return static_cast<Display*>(p);
}

// Reads the UTF-8 title first and falls back to WM_NAME when it is absent or empty. The 1024
// counts 32-bit units, so up to 4096 bytes are read.
std::string ReadTitle(Display* dpy, Window w) {
    Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(dpy, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(dpy, w, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

}  // namespace

XSession::XSession() : m_display(XOpenDisplay(nullptr)) {}

XSession::~XSession() {
    if (m_display) XCloseDisplay(D(m_display));
}

std::vector<XWindowInfo> XSession::TopLevels() {
    std::vector<XWindowInfo> out;
    if (!m_display) return out;
    Display* dpy = D(m_display);
    XSync(dpy, False);
    Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return out;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(dpy, children[i], &attrs)) continue;
        // Override-redirect windows, such as menus and tooltips, bypass window management and are
        // skipped.
        if (attrs.map_state != IsViewable || attrs.override_redirect) continue;
        XWindowInfo info;
        info.id = children[i];
        info.title = ReadTitle(dpy, children[i]);
        info.pid = WindowPid(dpy, children[i]);
        // Translating the window's own (0, 0) gives its position on the root, inside any border.
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(dpy, children[i], root, 0, 0, &x, &y, &child);
        info.x = x;
        info.y = y;
        info.width = attrs.width;
        info.height = attrs.height;
        info.mapped = true;
        out.push_back(info);
    }
    if (children) XFree(children);
    return out;
}

std::vector<XWindowInfo> XSession::WindowsOf(pid_t pid) {
    std::vector<XWindowInfo> out;
    for (const XWindowInfo& w : TopLevels())
        if (w.pid == pid) out.push_back(w);
    return out;
}

void XSession::RequestClose(unsigned long window) {
    if (!m_display) return;
    Display* dpy = D(m_display);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    // Format 32 makes Xlib take the data as longs, even where a long has 64 bits.
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With no event mask, the server delivers the event to the client that created the window.
    XSendEvent(dpy, window, False, NoEventMask, &ev);
    XFlush(dpy);
}

}  // namespace cvtest
