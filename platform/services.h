// The handset's numbered services, as typed calls.
//
// The loader puts its service table in zandelorix_module.services before the
// module starts; each wrapper fetches its entry by number and calls it with
// the entry's own signature. Service 0x8104 is not a call: it yields the
// address of the routine behind service 0x104, the release routine.
#pragma once

#include <stdint.h>

#include "module_header.h"
#include "records.h"

namespace zandelorix {

enum ServiceNumber : uint32_t {
    kMemAlloc = 0x103,
    kMemFree = 0x104,
    kFolderPath = 0x105,
    kSetKeyHook = 0x107,
    kRunDeferred = 0x108,
    kFormatWide = 0x115,
    kFileOpen = 0x116,
    kFileClose = 0x117,
    kFileRead = 0x118,
    kFileStatus = 0x11c,
    kTimerRestart = 0x128,
    kTimerStart = 0x129,
    kTimerStop = 0x12a,
    kExitRequest143 = 0x143,
    kWideFromText = 0x158,
    kTextCompare = 0x159,
    kTextFromWide = 0x15e,
    kReadDateTime = 0x16e,
    kConfigLookup = 0x175,
    kExitRequest178 = 0x178,
    kPause = 0x185,
    kListItem = 0x1ad,
    kPlaySound = 0x1b2,
    kAppCount = 0x1f3,
    kAppAt = 0x1f4,
    kSilentModeQuery = 0x201,
};
constexpr uint32_t kAddressOfService = 0x8000;  // 0x8104: address of 0x104

// Routines the module hands to the platform.
using KeyHook = int32_t (*)(int32_t key, int32_t unused, int32_t mode);
using TimerRoutine = void (*)(uint16_t *timer, void *user);
using DeferredRoutine = void (*)();
using ReleaseRoutine = void (*)(void *block);

// Signatures of the table entries, one per service.
namespace sig {
using MemAlloc = void *(*)(uint32_t size);
using MemFree = void (*)(void *block);
using FolderPath = const char16_t *(*)(int32_t folder);
using SetKeyHook = void (*)(KeyHook hook, int32_t add);
using RunDeferred = void (*)(DeferredRoutine routine);
// printf-like over 16-bit units; the module passes one integer, one wide text.
using FormatWide = int32_t (*)(char16_t *target, int32_t capacity,
                               const char16_t *format, ...);
using FileOpen = int32_t (*)(const char16_t *folder, const char16_t *name,
                             int32_t flags, int32_t mode, int32_t reserved);
using FileClose = int32_t (*)(int32_t handle);
using FileRead = int32_t (*)(int32_t handle, void *buffer, uint32_t count);
using FileStatus = int32_t (*)(const char16_t *folder, const char16_t *name,
                               FileStatusRecord *status);
using TimerRestart = int32_t (*)(uint16_t *timer, int32_t period,
                                 TimerRoutine routine, void *user);
using TimerStart = int32_t (*)(int32_t period, TimerRoutine routine,
                               void *user);
using TimerStop = void (*)(uint16_t *timer);
using ExitRequest = void (*)(int32_t value);
using WideFromText = char16_t *(*)(char16_t *target, const char *text);
using TextCompare = int32_t (*)(const char *a, const char *b);
using TextFromWide = void (*)(const char16_t *wide, char *buffer,
                              int32_t bound);
using ReadDateTime = void (*)(int32_t reserved, DateTime *dt);
using ConfigLookup = char *(*)(const char *text, const char *key,
                               int32_t selector);
using Pause = void (*)(int32_t duration);
using ListItem = const Book *(*)(const BookList *list, int32_t index);
using PlaySound = void (*)(const char16_t *folder, const char16_t *name);
using AppCount = int32_t (*)();
using AppAt = const Application *(*)(int32_t index);
using SilentModeQuery = int32_t (*)(int32_t reserved0, int32_t reserved1,
                                    uint8_t *silent);
}  // namespace sig

template <typename Signature>
inline Signature ServiceEntry(ServiceNumber number) {
    return reinterpret_cast<Signature>(zandelorix_module_self.services[number]);
}

inline void *MemAlloc(uint32_t size) {
    return ServiceEntry<sig::MemAlloc>(kMemAlloc)(size);
}
inline void MemFree(void *block) {
    ServiceEntry<sig::MemFree>(kMemFree)(block);
}
inline ReleaseRoutine ReleaseRoutineAddress() {
    return ServiceEntry<ReleaseRoutine>(kMemFree);
}
inline const char16_t *FolderPath(int32_t folder) {
    return ServiceEntry<sig::FolderPath>(kFolderPath)(folder);
}
inline void SetKeyHook(KeyHook hook, int32_t add) {
    ServiceEntry<sig::SetKeyHook>(kSetKeyHook)(hook, add);
}
inline void RunDeferred(DeferredRoutine routine) {
    ServiceEntry<sig::RunDeferred>(kRunDeferred)(routine);
}
inline int32_t FormatWide(char16_t *target, int32_t capacity,
                          const char16_t *format, int32_t number,
                          const char16_t *text) {
    return ServiceEntry<sig::FormatWide>(kFormatWide)(target, capacity,
                                                      format, number, text);
}
inline int32_t FileOpen(const char16_t *folder, const char16_t *name,
                        int32_t flags, int32_t mode, int32_t reserved) {
    return ServiceEntry<sig::FileOpen>(kFileOpen)(folder, name, flags, mode,
                                                  reserved);
}
inline int32_t FileClose(int32_t handle) {
    return ServiceEntry<sig::FileClose>(kFileClose)(handle);
}
inline int32_t FileRead(int32_t handle, void *buffer, uint32_t count) {
    return ServiceEntry<sig::FileRead>(kFileRead)(handle, buffer, count);
}
inline int32_t FileStatus(const char16_t *folder, const char16_t *name,
                          FileStatusRecord *status) {
    return ServiceEntry<sig::FileStatus>(kFileStatus)(folder, name, status);
}
inline int32_t TimerRestart(uint16_t *timer, int32_t period,
                            TimerRoutine routine, void *user) {
    return ServiceEntry<sig::TimerRestart>(kTimerRestart)(timer, period,
                                                          routine, user);
}
inline int32_t TimerStart(int32_t period, TimerRoutine routine, void *user) {
    return ServiceEntry<sig::TimerStart>(kTimerStart)(period, routine, user);
}
inline void TimerStop(uint16_t *timer) {
    ServiceEntry<sig::TimerStop>(kTimerStop)(timer);
}
inline void ExitRequest143(int32_t value) {
    ServiceEntry<sig::ExitRequest>(kExitRequest143)(value);
}
inline void ExitRequest178(int32_t value) {
    ServiceEntry<sig::ExitRequest>(kExitRequest178)(value);
}
inline char16_t *WideFromText(char16_t *target, const char *text) {
    return ServiceEntry<sig::WideFromText>(kWideFromText)(target, text);
}
inline int32_t TextCompare(const char *a, const char *b) {
    return ServiceEntry<sig::TextCompare>(kTextCompare)(a, b);
}
inline void TextFromWide(const char16_t *wide, char *buffer, int32_t bound) {
    ServiceEntry<sig::TextFromWide>(kTextFromWide)(wide, buffer, bound);
}
inline void ReadDateTime(int32_t reserved, DateTime *dt) {
    ServiceEntry<sig::ReadDateTime>(kReadDateTime)(reserved, dt);
}
inline char *ConfigLookup(const char *text, const char *key,
                          int32_t selector) {
    return ServiceEntry<sig::ConfigLookup>(kConfigLookup)(text, key, selector);
}
inline void Pause(int32_t duration) {
    ServiceEntry<sig::Pause>(kPause)(duration);
}
inline const Book *ListItem(const BookList *list, int32_t index) {
    return ServiceEntry<sig::ListItem>(kListItem)(list, index);
}
inline void PlaySound(const char16_t *folder, const char16_t *name) {
    ServiceEntry<sig::PlaySound>(kPlaySound)(folder, name);
}
inline int32_t AppCount() { return ServiceEntry<sig::AppCount>(kAppCount)(); }
inline const Application *AppAt(int32_t index) {
    return ServiceEntry<sig::AppAt>(kAppAt)(index);
}
inline int32_t SilentModeQuery(int32_t reserved0, int32_t reserved1,
                               uint8_t *silent) {
    return ServiceEntry<sig::SilentModeQuery>(kSilentModeQuery)(
        reserved0, reserved1, silent);
}

}  // namespace zandelorix
