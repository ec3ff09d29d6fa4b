#pragma once

// Sanitizer defaults of every test executable (included once, by its main).
// The desktop libraries are not instrumented: their own threads (font
// configuration, the GLib worker) and the toolkit's per-thread registry,
// a function-local static whose guard the thread sanitizer cannot see, show
// up as races; their process-long caches show up as leaks, and the GObject
// type system's own locks, taken in either order on one thread, show up as
// a lock-order inversion. Reports whose stacks lie in those libraries are
// left out; our own code is still checked.

extern "C" const char* __tsan_default_suppressions() {
    return "race:libwx_baseu-3.2.so\n"
           "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libfontconfig.so\n"
           "race:libgtk-3.so\n"
           "race:libgdk-3.so\n"
           "race:libcairo.so\n"
           "race:libpango-1.0.so\n"
           "race:libpangoft2-1.0.so\n"
           "deadlock:libglib-2.0.so\n"
           "deadlock:libgobject-2.0.so\n";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangocairo-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libcairo.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libdbus-1.so\n"
           "leak:libX11.so\n"
           "leak:libatk-1.0.so\n"
           "leak:libatk-bridge-2.0.so\n"
           "leak:libatspi.so\n"
           "leak:libepoxy.so\n"
           "leak:libgdk_pixbuf-2.0.so\n";
}
