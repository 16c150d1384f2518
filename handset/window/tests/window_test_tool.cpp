// What the window's end-to-end test needs beside xdotool:
//   window_test_tool layout      every control of the window, one a line:
//                                NAME X Y W H (keys by their names, then
//                                SILENT and CAMERA)
//   window_test_tool close WID   asks window WID to close, as a window
//                                manager does (WM_DELETE_WINDOW)
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handset/window/layout.h"

namespace {

int PrintLayout() {
    for (const handset::Control &c : handset::WindowLayout().controls) {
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

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "layout") == 0) return PrintLayout();
    if (argc == 3 && std::strcmp(argv[1], "close") == 0) {
        return AskToClose(static_cast<Window>(std::strtoul(argv[2], nullptr, 0)));
    }
    std::fprintf(stderr, "usage: window_test_tool layout | close WINDOW\n");
    return 2;
}
