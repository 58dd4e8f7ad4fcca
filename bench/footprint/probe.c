// First-paint probe for bench/footprint.sh: polls screenshots of the X display's root window until the screen shows
// more than the root's colour and one blank window colour, then prints the milliseconds since `start_ns`
// (CLOCK_REALTIME nanoseconds, as `date +%s%N` prints them). Exits 1 after `timeout_ms`.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Distinct colours on a grid of every 4th pixel, counted up to `limit`.
static int colours(XImage* image, int width, int height, int limit) {
    unsigned long seen[8];
    int n = 0;
    for (int y = 0; y < height; y += 4) {
        for (int x = 0; x < width; x += 4) {
            unsigned long p = XGetPixel(image, x, y) & 0xffffff;
            int known = 0;
            for (int i = 0; i < n; ++i) known |= seen[i] == p;
            if (!known) {
                seen[n++] = p;
                if (n >= limit) return n;
            }
        }
    }
    return n;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fputs("usage: probe start_ns timeout_ms\n", stderr);
        return 2;
    }
    const long long start = atoll(argv[1]);
    const long long deadline = start + atoll(argv[2]) * 1000000LL;
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) return 2;
    Window root = DefaultRootWindow(dpy);
    XWindowAttributes attrs;
    XGetWindowAttributes(dpy, root, &attrs);
    while (now_ns() < deadline) {
        XImage* image = XGetImage(dpy, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
        const long long taken = now_ns();
        if (image) {
            const int n = colours(image, attrs.width, attrs.height, 3);
            XDestroyImage(image);
            if (n >= 3) {
                printf("%lld\n", (taken - start) / 1000000LL);
                return 0;
            }
        }
        struct timespec pause = {0, 10 * 1000000L};
        nanosleep(&pause, NULL);
    }
    return 1;
}
