/*
 * Turns SDL key symbols into the names that KeyboardActionOf looks up. A nullopt makes
 * WindowFrontEnd::KeyDown wait for the key's text instead.
 */
#include "handset/window/keyboard.h"

namespace handset {

std::optional<std::string> NamedKeyboardKey(SDL_Keycode key, Uint16 modifiers) {
    // Tested before the switch, since c without Ctrl types a character and has to end in nullopt.
    // KMOD_CTRL covers the left and the right Ctrl.
    if (key == SDLK_c && (modifiers & KMOD_CTRL) != 0) return "Ctrl-C";
    switch (key) {
        case SDLK_UP: return "Up";
        case SDLK_DOWN: return "Down";
        case SDLK_LEFT: return "Left";
        case SDLK_RIGHT: return "Right";
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return "Enter";
        case SDLK_ESCAPE: return "Esc";
        case SDLK_BACKSPACE: return "Backspace";
        case SDLK_DELETE: return "Delete";
        case SDLK_TAB: return "Tab";
        case SDLK_SPACE: return "Space";
        case SDLK_PAGEUP: return "PgUp";
        case SDLK_PAGEDOWN: return "PgDn";
        case SDLK_END: return "End";
        case SDLK_F1: return "F1";
        case SDLK_F2: return "F2";
        case SDLK_F3: return "F3";
        case SDLK_F4: return "F4";
        case SDLK_F5: return "F5";
        case SDLK_F6: return "F6";
        default: return std::nullopt;
    }
}

}  // namespace handset
