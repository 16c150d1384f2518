// What the window's end-to-end test needs beside xdotool:
//   window_test_tool layout [W H]  every control of the window, one a line:
//                                NAME X Y W H (keys by their names, then
//                                SILENT and CAMERA), in the design's
//                                units or in the pixels of a window W by H
//   window_test_tool close WID   asks window WID to close, as a window
//                                manager does (WM_DELETE_WINDOW)
//   window_test_tool display S   waits until the display DISPLAY names
//                                takes a connection, trying again for S
//                                seconds at most: a server that said it is
//                                ready may still be busy under load
#include <X11/Xlib.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handset/window/layout.h"

namespace {

int PrintLayout(const handset::Layout &layout) {
    for (const handset::Control &c : layout.controls) {
        const char *name = c.kind == handset::Control::HandsetKey     ? handset::KeyName(c.key)
                           : c.kind == handset::Control::SilentSwitch ? "SILENT"
                                                                      : "CAMERA";
        std::printf("%s %d %d %d %d\n", name, c.rect.x, c.rect.y, c.rect.w, c.rect.h);
    }
    return 0;
}

int AskToClose(Window window) {
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "window_test_tool: cannot open the display\n");
        return 1;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XCloseDisplay(display);  // flushes
    return sent != 0 ? 0 : 1;
}

double MonotonicSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

int WaitForDisplay(double seconds) {
    double give_up = MonotonicSeconds() + seconds;
    for (;;) {
        if (Display *display = XOpenDisplay(nullptr)) {
            XCloseDisplay(display);
            return 0;
        }
        if (MonotonicSeconds() > give_up) {
            std::fprintf(stderr, "window_test_tool: the display takes no connection\n");
            return 1;
        }
        timespec pause{0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "layout") == 0) {
        return PrintLayout(handset::WindowLayout());
    }
    if (argc == 4 && std::strcmp(argv[1], "layout") == 0) {
        return PrintLayout(handset::LayoutFor(std::atoi(argv[2]), std::atoi(argv[3])));
    }
    if (argc == 3 && std::strcmp(argv[1], "display") == 0)
        return WaitForDisplay(std::atof(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "close") == 0) {
        return AskToClose(static_cast<Window>(std::strtoul(argv[2], nullptr, 0)));
    }
    std::fprintf(stderr, "usage: window_test_tool layout [W H] | close WINDOW | display SECONDS\n");
    return 2;
}
