// The handset's platform services behind one facade, the one the backends
// call: Handset. Each service takes the values its number's signature gives
// (platform/service_list.h), acts through the part that owns what it
// touches (blocks, files, applications, key hooks, timers, the clock, texts,
// the configuration lookup) and writes its trace line; the backend that
// loaded the module only turns the module's calls into these
// (native_loader.cpp for a native build).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/records.h"
#include "handset/audio/sound_queue.h"
#include "handset/services/applications.h"
#include "handset/services/blocks.h"
#include "handset/services/clock.h"
#include "handset/services/fault_plan.h"
#include "handset/services/files.h"
#include "handset/services/key_hooks.h"
#include "handset/services/module_image.h"
#include "handset/services/text_services.h"
#include "handset/services/timers.h"
#include "handset/services/trace.h"

namespace handset {

constexpr int32_t kConfigFolder = 22;

struct HandsetSettings {
    HandsetSettings(std::string config_dir = "", bool silent = false, bool camera = false,
                    FaultPlan faults = {})
        : config_dir(std::move(config_dir)), silent(silent), camera(camera), faults(faults) {}

    std::string config_dir;  // folder 22
    bool silent;
    bool camera;
    FaultPlan faults;  // none but in tests
};

// What a module left behind when it went.
struct Leftovers {
    size_t blocks = 0;
    uint64_t bytes = 0;
    size_t open_files = 0;
    std::vector<uint16_t> timers;
    size_t hooks = 0;
    size_t bad_frees = 0;

    bool Nothing() const {
        return blocks == 0 && open_files == 0 && timers.empty() && hooks == 0 && bad_frees == 0;
    }
    std::string Describe() const;  // "nothing left behind" or a list
};

using Warn = std::function<void(const std::string &)>;

// The audio state as every status gives it: "PulseAudio (Null Output)",
// "none since 10:03:12 (the device was lost), trying again".
std::string DescribeAudio(const AudioState &audio);

class Handset {
public:
    Handset(HandsetClock &clock, Trace &trace, SoundQueue &sounds, HandsetSettings settings,
            Warn warn);
    ~Handset();
    Handset(const Handset &) = delete;
    Handset &operator=(const Handset &) = delete;

    void AttachModule(ModuleImage *module) { module_ = module; }
    int64_t Now() const { return clock_.Now(); }

    // --- The services, by number -------------------------------------
    void *MemAlloc(uint32_t size);                          // 0x103
    void MemFree(void *block);                              // 0x104
    const char16_t *FolderPath(int32_t folder);             // 0x105
    void SetKeyHook(ModuleAddress hook, int32_t add);       // 0x107
    void RunDeferred(ModuleAddress routine);                // 0x108
    int32_t FormatWide(char16_t *target, int32_t capacity,  // 0x115
                       const char16_t *format, FormatArguments &args);
    int32_t FileOpen(const char16_t *folder, const char16_t *name,  // 0x116
                     int32_t flags, int32_t mode, int32_t reserved);
    int32_t FileClose(int32_t handle);                                // 0x117
    int32_t FileRead(int32_t handle, void *buffer, uint32_t count);   // 0x118
    int32_t FileStatus(const char16_t *folder, const char16_t *name,  // 0x11c
                       zandelorix::FileStatusRecord *status);
    int32_t TimerRestart(uint16_t timer, int32_t period,  // 0x128
                         ModuleAddress routine, ModuleAddress user);
    int32_t TimerStart(int32_t period, ModuleAddress routine,  // 0x129
                       ModuleAddress user);
    void TimerStop(uint16_t timer);                              // 0x12a
    void ExitRequest(uint32_t number, int32_t value);            // 0x143, 0x178
    char16_t *WideFromText(char16_t *target, const char *text);  // 0x158
    int32_t TextCompare(const char *a, const char *b);           // 0x159
    void TextFromWide(const char16_t *wide, char *buffer,        // 0x15e
                      int32_t bound);
    void ReadDateTime(int32_t reserved, zandelorix::DateTime *dt);  // 0x16e
    char *ConfigLookup(const char *text, const char *key,           // 0x175
                       int32_t selector);
    void Pause(int32_t duration);                                       // 0x185
    const zandelorix::Book *ListItem(const zandelorix::BookList *list,  // 0x1ad
                                     int32_t index);
    void PlaySound(const char16_t *folder, const char16_t *name);  // 0x1b2
    int32_t AppCount();                                            // 0x1f3
    const zandelorix::Application *AppAt(int32_t index);           // 0x1f4
    int32_t SilentModeQuery(int32_t reserved0, int32_t reserved1,  // 0x201
                            uint8_t *silent);

    // --- What the event loop drives and reads -------------------------
    TimerTable &timers() { return timers_; }
    const std::vector<ModuleAddress> &KeyHooks() const { return hooks_.All(); }
    bool HookRegistered(ModuleAddress hook) const { return hooks_.Registered(hook); }
    // Routines handed to RunDeferred since the last call, in order.
    std::vector<ModuleAddress> TakeDeferred() { return deferred_.Take(); }
    // Whether the module applied the release routine to its own image.
    bool Released() const { return released_; }
    // File names of the sounds queued since the last call.
    std::vector<std::string> TakeAnnouncement();
    void SetSilent(bool on) { silent_ = on; }
    bool Silent() const { return silent_; }
    void SetCamera(bool open) { apps_.SetCamera(open); }
    bool CameraOpen() const { return apps_.CameraOpen(); }
    Leftovers LeftBehind() const;
    // After an unload, for the module loaded again in its place: what the
    // one that went left behind is freed, closed and forgotten.
    void StartOver();
    SoundQueue &sounds() { return sounds_; }
    Trace &trace() { return trace_; }
    const std::string &ConfigDir() const { return settings_.config_dir; }
    // Where PlaySound looks for `name` in `folder` (SoundFolder).
    std::string SoundFilePath(const std::string &folder, const std::string &name) const;
    // PlaySound takes the recordings of the host folder `gone` from
    // `instead` (a moved install's voice pack from this one's); "" for none.
    void SetSoundFolderStandIn(const std::string &gone, const std::string &instead);
    std::string RoutineName(ModuleAddress routine) const;

private:
    // "0x103 MemAlloc(arguments) -> result"
    void TraceService(uint32_t number, const std::string &arguments,
                      const std::string &result = "");
    void Warning(const std::string &text);
    std::string HostPath(const char16_t *folder, const char16_t *name) const;

    HandsetClock &clock_;
    Trace &trace_;
    SoundQueue &sounds_;
    HandsetSettings settings_;
    Warn warn_;
    ModuleImage *module_ = nullptr;
    bool released_ = false;

    BlockTable blocks_;
    FileTable files_;
    std::u16string config_folder_;
    ApplicationList apps_;
    KeyHookList hooks_;
    DeferredCalls deferred_;
    TimerTable timers_;
    std::vector<std::string> announcement_;
    bool silent_ = false;
    std::string gone_folder_, stand_in_folder_;
};

}  // namespace handset
