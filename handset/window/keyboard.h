// The window's keyboard: SDL's keys in the keyboard map's names (keys.h).
// Keys that type a character come as text, whatever the keyboard layout,
// so that `*`, `#` and `+` are what they say; the others by their key.
#pragma once

#include <SDL.h>

#include <optional>
#include <string>

namespace handset {

// The map's name of a key that types no character ("Up", "F1", "Space",
// "Ctrl-C"); nullopt for the others.
std::optional<std::string> NamedKeyboardKey(SDL_Keycode key, Uint16 modifiers);

}  // namespace handset
