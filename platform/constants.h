// The platform constants a configuration can name: key codes (KEY_*) and
// key event modes (KBD_*). Their values belong to the platform; the loader
// writes them into the slots before the module starts.
#pragma once

#include <stdint.h>

#include "module_header.h"

namespace zandelorix {

// Slot indices, in the order of the key-name table.
enum PlatformConstantSlot : uint32_t {
    KEY_UP,
    KEY_DOWN,
    KEY_LEFT,
    KEY_RIGHT,
    KEY_ENTER,
    KEY_ESC,
    KEY_DEL,
    KEY_LEFT_SOFT,
    KEY_RIGHT_SOFT,
    KEY_TASK,
    KEY_PLAY,
    KEY_CAMERA_FOCUS,
    KEY_CAMERA_SHOT,
    KEY_VOL_UP,
    KEY_VOL_DOWN,
    KEY_LENS_COVER_OPEN,
    KEY_LENS_COVER_CLOSE,
    KEY_STAR,
    KEY_DIEZ,
    KEY_POWER,
    KEY_MEDIAPLAYER,
    KBD_SHORT_PRESS,
    KBD_SHORT_RELEASE,
    KBD_LONG_PRESS,
    KBD_LONG_RELEASE,
    KBD_REPEAT,
    kPlatformConstantCount
};

extern PlatformConstant platform_constants[kPlatformConstantCount];

inline int32_t PlatformConstantValue(PlatformConstantSlot slot) {
    return platform_constants[slot].value;
}

}  // namespace zandelorix
