// The handset's numbered services, each written once: its number, its name,
// its result and its parameters as the module calls it.
//
// Everything else that names a service is made from this list or checked
// against it when it is compiled: the number enum, the signatures and the
// typed calls (services.h), the handset's trace names, the native service
// table, the ARM backend's reading of arguments and the test platform. A
// service missing from one of them, or a signature that disagrees, does not
// build.
//
// ZANDELORIX_SERVICES(X) expands X(number, Name, Result, (parameters)) once
// per service, by number. The types are those of namespace zandelorix. A
// trailing ... marks the one printf-like service. Service 0x8104 is no
// entry of its own: it yields the address of the routine behind 0x104, the
// release routine (services.h).
#pragma once

#include <stdint.h>

#include "records.h"

namespace zandelorix {

// Routines the module hands to the platform.
using KeyHook = int32_t (*)(int32_t key, int32_t unused, int32_t mode);
using TimerRoutine = void (*)(uint16_t *timer, void *user);
using DeferredRoutine = void (*)();
using ReleaseRoutine = void (*)(void *block);

}  // namespace zandelorix

#define ZANDELORIX_SERVICES(X)                                                \
    X(0x103, MemAlloc, void *, (uint32_t size))                               \
    X(0x104, MemFree, void, (void *block))                                    \
    X(0x105, FolderPath, const char16_t *, (int32_t folder))                  \
    X(0x107, SetKeyHook, void, (KeyHook hook, int32_t add))                   \
    X(0x108, RunDeferred, void, (DeferredRoutine routine))                    \
    X(0x115, FormatWide, int32_t,                                             \
      (char16_t *target, int32_t capacity, const char16_t *format, ...))      \
    X(0x116, FileOpen, int32_t,                                               \
      (const char16_t *folder, const char16_t *name, int32_t flags,           \
       int32_t mode, int32_t reserved))                                       \
    X(0x117, FileClose, int32_t, (int32_t handle))                            \
    X(0x118, FileRead, int32_t,                                               \
      (int32_t handle, void *buffer, uint32_t count))                         \
    X(0x11c, FileStatus, int32_t,                                             \
      (const char16_t *folder, const char16_t *name,                          \
       FileStatusRecord *status))                                             \
    X(0x128, TimerRestart, int32_t,                                           \
      (uint16_t * timer, int32_t period, TimerRoutine routine, void *user))   \
    X(0x129, TimerStart, int32_t,                                             \
      (int32_t period, TimerRoutine routine, void *user))                     \
    X(0x12a, TimerStop, void, (uint16_t * timer))                             \
    X(0x143, ExitRequest143, void, (int32_t value))                           \
    X(0x158, WideFromText, char16_t *, (char16_t *target, const char *text))  \
    X(0x159, TextCompare, int32_t, (const char *a, const char *b))            \
    X(0x15e, TextFromWide, void,                                              \
      (const char16_t *wide, char *buffer, int32_t bound))                    \
    X(0x16e, ReadDateTime, void, (int32_t reserved, DateTime * dt))           \
    X(0x175, ConfigLookup, char *,                                            \
      (const char *text, const char *key, int32_t selector))                  \
    X(0x178, ExitRequest178, void, (int32_t value))                           \
    X(0x185, Pause, void, (int32_t duration))                                 \
    X(0x1ad, ListItem, const Book *, (const BookList *list, int32_t index))   \
    X(0x1b2, PlaySound, void, (const char16_t *folder, const char16_t *name)) \
    X(0x1f3, AppCount, int32_t, ())                                           \
    X(0x1f4, AppAt, const Application *, (int32_t index))                     \
    X(0x201, SilentModeQuery, int32_t,                                        \
      (int32_t reserved0, int32_t reserved1, uint8_t * silent))
