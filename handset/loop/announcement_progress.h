// Which piece of the last announcement sounds now, for a display. The sound
// queue knows its pieces by file name only, so the announcement's pieces
// are matched to it in order, each once; during a pause the piece before
// stays marked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "handset/audio/sound_queue.h"

namespace handset {

class AnnouncementProgress {
public:
    // The sound files one module call queued.
    void Start(const std::vector<std::string> &pieces);
    // Looks at the queue at now_ms.
    void Update(const SoundQueue &sounds, int64_t now_ms);

    const std::vector<std::string> &Pieces() const { return pieces_; }
    // Index into Pieces() of the piece sounding now, or -1.
    int Playing() const { return playing_; }
    // When the display should look again: the end of the piece sounding
    // at now_ms, if one does.
    static std::optional<int64_t> NextChange(const SoundQueue &sounds, int64_t now_ms);

private:
    std::vector<std::string> pieces_;
    int playing_ = -1;
    int64_t piece_start_ms_ = -1;  // of the queue's piece last matched
};

}  // namespace handset
