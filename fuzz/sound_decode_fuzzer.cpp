// The handset's sound decoding on any bytes as a sound file: either sound
// no longer than the longest piece the queue plays, or no sound and a
// reason; never a crash, a hang or unbounded memory. (A sound shorter than
// half an output sample decodes to none, corpus/sound_decode/one-float-frame.wav.)
#include <string>

#include "handset/audio/sound_queue.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    handset::DecodedSound sound;
    sound.samples.assign(3, 7);  // left over from an earlier decode
    std::string error;
    const size_t most =
        static_cast<size_t>(int64_t{handset::kOutputRate} * handset::kMaxPieceMs / 1000);
    if (handset::DecodeSoundBytes(data, size, sound, error)) {
        FUZZ_CHECK(sound.samples.size() <= most, "%zu samples, more than %zu", sound.samples.size(),
                   most);
    } else {
        FUZZ_CHECK(!error.empty(), "failed without a reason");
        FUZZ_CHECK(sound.samples.empty(), "failed but left %zu samples", sound.samples.size());
    }
    return 0;
}
