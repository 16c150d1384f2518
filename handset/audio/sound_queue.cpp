// The sound queue: one timeline of pieces, played back to back.
//
// Times of pieces come from the count of samples handed to the output since
// the queue last went idle, so pieces are exactly as long as what is played
// and rounding never adds up over an announcement.
#include "handset/audio/sound_queue.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <set>

namespace handset {
namespace {

std::string BaseName(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Decoded sounds by path, so that an announcement costs no decoding once its
// files were played; a changed file (other size, time or inode) is decoded
// again. Failures are kept too: a broken file is not decoded on every play
// (libvorbis even leaks a little on each broken Ogg file). Bounded: when
// full it starts afresh.
class SoundCache {
public:
    static constexpr size_t kMaxBytes = 32u << 20;

    // The decoded sound, or nullptr with the reason in `error`.
    const DecodedSound *Get(const std::string &path, std::string &error) {
        struct stat st {};
        const bool stated = stat(path.c_str(), &st) == 0;
        auto found = entries_.find(path);
        if (found != entries_.end() && !(stated && Same(found->second, st))) {
            bytes_ -= Bytes(found->second);
            entries_.erase(found);
            found = entries_.end();
        }
        if (found == entries_.end()) {
            Entry entry;
            entry.ok = DecodeSoundFile(path, entry.sound, entry.error);
            if (!stated) {  // nothing to know it again by
                error = entry.error;
                scratch_ = std::move(entry.sound);
                return entry.ok ? &scratch_ : nullptr;
            }
            entry.device = st.st_dev;
            entry.inode = st.st_ino;
            entry.size = st.st_size;
            entry.mtime_ns = ModifiedNs(st);
            found = Keep(path, std::move(entry));
        }
        error = found->second.error;
        return found->second.ok ? &found->second.sound : nullptr;
    }

private:
    struct Entry {
        bool ok = false;
        DecodedSound sound;
        std::string error;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        int64_t mtime_ns = 0;
    };
    using Entries = std::map<std::string, Entry>;

    static int64_t ModifiedNs(const struct stat &st) {
        return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    }
    static size_t Bytes(const Entry &entry) {
        return entry.sound.samples.size() * sizeof(int16_t) + sizeof(Entry);
    }
    static bool Same(const Entry &entry, const struct stat &st) {
        return entry.device == st.st_dev && entry.inode == st.st_ino && entry.size == st.st_size &&
               entry.mtime_ns == ModifiedNs(st);
    }
    Entries::iterator Keep(const std::string &path, Entry entry) {
        if (bytes_ + Bytes(entry) > kMaxBytes) {
            entries_.clear();
            bytes_ = 0;
        }
        bytes_ += Bytes(entry);
        return entries_.insert_or_assign(path, std::move(entry)).first;
    }

    Entries entries_;
    size_t bytes_ = 0;
    DecodedSound scratch_;  // a sound decoded without a stat, until the next
};

}  // namespace

struct SoundQueue::Impl {
    std::unique_ptr<AudioOutput> output;
    std::function<void(const std::string &)> warn;
    Note note;
    std::deque<QueuedPiece> pieces;  // not yet ended, in order; none empty
    int64_t drained_at = std::numeric_limits<int64_t>::min();
    // The current run of back-to-back pieces: where it began, how many
    // samples it holds so far.
    int64_t run_start_ms = 0;
    int64_t run_samples = 0;
    bool output_idle = true;  // Idle() went through since the last write
    std::set<std::string> warned_paths;
    std::string unmentioned_folder;  // with its closing slash
    bool warned_long_pause = false;
    bool warned_backlog = false;  // again after the queue drains
    SoundCache cache;
    double gain = 1.0;
    std::vector<int16_t> scaled;  // a sound at `gain`, while it is written

    // A device that comes and goes: since when there has been none and
    // why, when it is tried next and how long the wait after that is.
    std::optional<int64_t> none_since;
    std::string none_why;
    bool none_told = false;  // the warning that it is missing was given
    int64_t next_try_ms = 0;
    int64_t retry_gap_ms = kFirstRetryMs;
    bool attempt_asked = false;  // the queue started an attempt not judged yet
    bool run_unheard = false;    // the current run began with no device

    void Warn(const std::string &text) {
        if (warn) warn(text);
    }
    void Tell(const std::string &text, bool logged) {
        if (note) note(text, logged);
    }

    // Each path is warned about once, whatever goes wrong with it later.
    void WarnOnce(const std::string &path, const std::string &text) {
        if (warned_paths.insert(path).second) Warn(text);
    }

    // Rounded up, so that the queue counts as drained only once the last
    // sample has played, even when a run is shorter than a millisecond.
    int64_t TimeAt(int64_t samples) const {
        return run_start_ms + (samples * 1000 + kOutputRate - 1) / kOutputRate;
    }

    // Whether a new piece may join the queue at now_ms; starts a new run when
    // the queue is idle.
    bool Admit(int64_t now_ms) {
        if (drained_at <= now_ms) {
            run_start_ms = now_ms;
            run_samples = 0;
            BeginRun();
            return true;
        }
        if (drained_at - now_ms <= kMaxBacklogMs) return true;
        if (!warned_backlog)
            Warn("the sound queue holds more than " + std::to_string(kMaxBacklogMs / 60000) +
                 " minutes; further sounds are dropped until it drains");
        warned_backlog = true;
        return false;
    }

    // Puts a piece of `count` samples on the timeline; the caller writes them.
    void Place(const std::string &label, int64_t count) {
        const int64_t start = TimeAt(run_samples);
        run_samples += count;
        const int64_t end = TimeAt(run_samples);
        if (end > start) pieces.push_back({label, start, end});
        drained_at = end;
        output_idle = false;
    }

    // An announcement that begins while the device is missing tries it
    // again at once (after the attempt under way, if any); its sounds wait
    // for that attempt, and go nowhere if it finds none.
    void BeginRun() {
        if (!none_since) return;
        run_unheard = true;
        output->TryAgain();
        attempt_asked = true;
    }

    void CheckOutput(int64_t now_ms) {
        if (output->Failed()) {
            Warn("audio output " + output->Describe() + " failed; sounds go to null from now on");
            std::string unused;
            output = OpenAudioOutput("null", nullptr, unused);
            output_idle = true;
        }
        WatchDevice(now_ms);
    }

    // Says once that the device went and once that it is back, and tries
    // it again meanwhile with a growing wait between the attempts.
    void WatchDevice(int64_t now_ms) {
        if (output->Trying()) return;
        const std::string why = output->Missing();
        const bool attempt_ended = attempt_asked;
        attempt_asked = false;
        if (why.empty()) {
            if (none_since) Tell("back on " + output->Name(), true);
            none_since.reset();
            none_why.clear();
            run_unheard = false;
            return;
        }
        if (!none_since) {
            none_since = now_ms;
            none_why = why;
            if (!none_told)
                Warn("audio lost: " + why + "; trying again, nothing is heard meanwhile");
            none_told = false;
            retry_gap_ms = kFirstRetryMs;
            next_try_ms = now_ms + retry_gap_ms;
        } else if (attempt_ended) {
            Tell("no device yet: " + why, false);
        }
        if (run_unheard) Tell("an announcement went unheard: no device (" + why + ")", true);
        run_unheard = false;
        if (now_ms < next_try_ms) return;
        retry_gap_ms = std::min(retry_gap_ms * 2, kLongestRetryMs);
        next_try_ms = now_ms + retry_gap_ms;
        output->TryAgain();
        attempt_asked = true;
    }
};

SoundQueue::SoundQueue(std::unique_ptr<AudioOutput> output,
                       std::function<void(const std::string &)> warn, Note note)
    : impl_(std::make_unique<Impl>()) {
    impl_->warn = std::move(warn);
    impl_->note = std::move(note);
    impl_->output = std::move(output);
    if (!impl_->output) {
        std::string unused;
        impl_->output = OpenAudioOutput("null", nullptr, unused);
    }
    // Missing from the start: OpenAudioOutput has said so.
    impl_->none_told = !impl_->output->Missing().empty();
}

SoundQueue::~SoundQueue() = default;

void SoundQueue::EnqueueFile(const std::string &path, int64_t now_ms) {
    Impl &q = *impl_;
    std::string error;
    const DecodedSound *sound = q.cache.Get(path, error);
    if (!sound) {
        bool said = !q.unmentioned_folder.empty() && path.rfind(q.unmentioned_folder, 0) == 0;
        if (!said) q.WarnOnce(path, "cannot play " + path + ": " + error);
        return;
    }
    if (!sound->warning.empty()) q.WarnOnce(path, "sound " + path + ": " + sound->warning);
    if (!q.Admit(now_ms)) return;
    q.Place(BaseName(path), static_cast<int64_t>(sound->samples.size()));
    if (q.gain == 1.0) {
        q.output->Write(sound->samples.data(), sound->samples.size());
    } else {
        q.scaled.resize(sound->samples.size());
        for (size_t i = 0; i < q.scaled.size(); ++i) {
            double value = std::lround(sound->samples[i] * q.gain);
            q.scaled[i] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
        }
        q.output->Write(q.scaled.data(), q.scaled.size());
    }
    q.CheckOutput(now_ms);
}

void SoundQueue::SayNothingAbout(const std::string &folder) {
    impl_->unmentioned_folder = folder.empty() ? "" : folder + "/";
}

void SoundQueue::SetGain(double gain) { impl_->gain = std::max(0.0, gain); }

double SoundQueue::Gain() const { return impl_->gain; }

void SoundQueue::EnqueueSilence(int32_t ms, int64_t now_ms) {
    Impl &q = *impl_;
    if (ms > kMaxPieceMs) {
        if (!q.warned_long_pause)
            q.Warn("a pause of " + std::to_string(ms) + " ms is cut to " +
                   std::to_string(kMaxPieceMs) + " ms, the longest one played");
        q.warned_long_pause = true;
        ms = kMaxPieceMs;
    }
    if (!q.Admit(now_ms)) return;
    int64_t left = SilenceSamples(ms);
    q.Place("pause", left);
    static const int16_t zeros[4096] = {};
    while (left > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, 4096));
        q.output->Write(zeros, n);
        left -= static_cast<int64_t>(n);
    }
    q.CheckOutput(now_ms);
}

int64_t SoundQueue::DrainedAt() const { return impl_->drained_at; }

const QueuedPiece *SoundQueue::PlayingAt(int64_t now_ms) const {
    const auto &pieces = impl_->pieces;
    // The last piece that starts at or before now.
    auto after =
        std::upper_bound(pieces.begin(), pieces.end(), now_ms,
                         [](int64_t t, const QueuedPiece &piece) { return t < piece.start_ms; });
    if (after == pieces.begin()) return nullptr;
    const QueuedPiece &piece = *(after - 1);
    return now_ms < piece.end_ms ? &piece : nullptr;
}

void SoundQueue::Advance(int64_t now_ms) {
    Impl &q = *impl_;
    while (!q.pieces.empty() && q.pieces.front().end_ms <= now_ms) q.pieces.pop_front();
    q.CheckOutput(now_ms);
    if (!IsDrained(now_ms)) return;
    q.warned_backlog = false;
    if (!q.output_idle) {
        q.output->Idle();
        q.output_idle = !q.output->Busy();
        q.CheckOutput(now_ms);
    }
}

void SoundQueue::Shift(int64_t ms) {
    Impl &q = *impl_;
    for (QueuedPiece &piece : q.pieces) {
        piece.start_ms += ms;
        piece.end_ms += ms;
    }
    q.run_start_ms += ms;
    if (q.drained_at != std::numeric_limits<int64_t>::min()) q.drained_at += ms;
    q.next_try_ms += ms;  // a wait, not a time of day
}

const AudioOutput &SoundQueue::output() const { return *impl_->output; }

AudioState SoundQueue::Audio() const {
    return {impl_->output->Name(), impl_->none_since, impl_->none_why};
}

}  // namespace handset
