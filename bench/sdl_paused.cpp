// sdl_paused: opens an SDL audio device as the handset's output does
// (22050 Hz, mono, 16-bit, 512-sample buffers), leaves it paused and waits
// to be stopped. What it costs while it waits is what keeping the device
// open between announcements would cost the handset.
#include <SDL.h>
#include <unistd.h>

#include <cstdio>

int main() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "sdl_paused: %s\n", SDL_GetError());
        return 1;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = 22050;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    if (SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0) == 0) {
        std::fprintf(stderr, "sdl_paused: %s\n", SDL_GetError());
        return 1;
    }
    for (;;) pause();  // the device stays paused: SDL opens it so
}
