// Repaint probe for bench/live_quotes.sh: waits for the top-level window titled <title> and prints one line
// "<epoch ms> <x> <y> <w> <h>" (CLOCK_REALTIME, the quote server's clock) for every area of it that is drawn.
//   bench_live_quotes_damage <title> <seconds>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// The window's UTF-8 title (_NET_WM_NAME) equals title; WM_NAME cannot hold one outside Latin-1 as it is.
static int titled(Display* d, Window w, const char* title) {
    Atom type;
    int format;
    unsigned long n, rest;
    unsigned char* value = NULL;
    const Atom name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
    int same = 0;
    if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &n, &rest, &value) == Success && value) {
        same = type == utf8 && format == 8 && n == strlen(title) && memcmp(value, title, n) == 0;
        XFree(value);
    }
    if (same) return 1;
    char* plain = NULL;
    if (XFetchName(d, w, &plain) && plain) {
        same = strcmp(plain, title) == 0;
        XFree(plain);
    }
    return same;
}

static Window find(Display* d, Window w, const char* title) {
    if (titled(d, w, title)) return w;
    Window root, parent, *children = NULL;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n))
        for (unsigned i = 0; i < n && !found; ++i) found = find(d, children[i], title);
    if (children) XFree(children);
    return found;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    Display* d = XOpenDisplay(NULL);
    if (!d) return 1;
    int event_base, error_base;
    if (!XDamageQueryExtension(d, &event_base, &error_base)) return 1;
    const double end = now_ms() + atof(argv[2]) * 1000.0;
    Window w = 0;
    while (!w && now_ms() < end) {
        w = find(d, DefaultRootWindow(d), argv[1]);
        if (!w) {
            struct timespec pause = {0, 50000000};
            nanosleep(&pause, NULL);
        }
    }
    if (!w) return 1;
    XDamageCreate(d, w, XDamageReportRawRectangles);
    XFlush(d);
    while (now_ms() < end) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == event_base + XDamageNotify) {
                const XDamageNotifyEvent* de = (const XDamageNotifyEvent*)&e;
                printf("%.2f %d %d %d %d\n", now_ms(), de->area.x, de->area.y, de->area.width, de->area.height);
            }
        }
        fflush(stdout);
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, NULL);
    }
    return 0;
}
