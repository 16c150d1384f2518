/*
 * Follows the sound queue through the announcement given to Start by moving an index forward until
 * the queue drains, so a file name that occurs twice is matched to its first place, then its
 * second.
 */
#include "handset/loop/announcement_progress.h"

namespace handset {

void AnnouncementProgress::Start(const std::vector<std::string> &pieces) {
    pieces_ = pieces;
    playing_ = -1;
    piece_start_ms_ = -1;
}

void AnnouncementProgress::Update(const SoundQueue &sounds, int64_t now_ms) {
    if (sounds.IsDrained(now_ms)) {
        playing_ = -1;
        return;
    }
    const QueuedPiece *piece = sounds.PlayingAt(now_ms);
    // The start time tells a new piece from the one already matched; without it, a second look
    // during the same piece could move on to a later one of that name.
    if (!piece || piece->label == "pause" || piece->start_ms == piece_start_ms_) return;
    piece_start_ms_ = piece->start_ms;
    // The next piece of the announcement with this name.
    for (size_t i = static_cast<size_t>(playing_ + 1); i < pieces_.size(); ++i) {
        if (pieces_[i] == piece->label) {
            playing_ = static_cast<int>(i);
            return;
        }
    }
}

std::optional<int64_t> AnnouncementProgress::NextChange(const SoundQueue &sounds, int64_t now_ms) {
    const QueuedPiece *piece = sounds.PlayingAt(now_ms);
    if (!piece) return std::nullopt;
    return piece->end_ms;
}

}  // namespace handset
