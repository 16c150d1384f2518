// Sound decoding: any file libsndfile reads, mixed down to mono and
// resampled to kOutputRate, bounded to kMaxPieceMs of output.
//
// The decoder streams: it reads a chunk, mixes it, resamples it and appends
// it, so memory stays near the size of the result and a long file costs no
// more than its first kMaxPieceMs.
#include "handset/audio/sound_queue.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace handset {
namespace {

// Input sample rates outside this range are refused: they come from a broken
// header, and libsamplerate converts at most by a factor of 256.
constexpr int kMinInputRate = 1000;
constexpr int kMaxInputRate = 768000;
// Samples read at a time (over all channels).
constexpr sf_count_t kChunkSamples = 16384;

int16_t ToSample(float value) {
    const float scaled = value * 32768.0f;
    if (!(scaled > -32768.0f)) return -32768;  // also NaN
    if (scaled >= 32767.0f) return 32767;
    return static_cast<int16_t>(std::lrint(scaled));
}

void AppendSamples(const float *mono, size_t count, std::vector<int16_t> &out) {
    for (size_t i = 0; i < count; ++i) out.push_back(ToSample(mono[i]));
}

// Averages the channels of `count` interleaved frames into the first `count`
// values.
void MixToMono(std::vector<float> &frames, sf_count_t count, int channels) {
    if (channels == 1) return;
    for (sf_count_t f = 0; f < count; ++f) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) sum += frames[f * channels + c];
        frames[f] = sum / static_cast<float>(channels);
    }
}

// A stream resampler to kOutputRate, or a plain copy at that rate already.
class Resampler {
public:
    Resampler(int input_rate, sf_count_t chunk_frames)
        : ratio_(static_cast<double>(kOutputRate) / input_rate) {
        if (input_rate == kOutputRate) return;
        int err = 0;
        state_ = src_new(SRC_SINC_FASTEST, 1, &err);
        if (!state_) error_ = src_strerror(err);
        buffer_.resize(static_cast<size_t>(static_cast<double>(chunk_frames) * ratio_) + 64);
    }
    ~Resampler() {
        if (state_) src_delete(state_);
    }
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    const char *error() const { return error_; }

    // Converts `count` input samples (the last call with end = true).
    bool Feed(const float *in, long count, bool end, std::vector<int16_t> &out) {
        if (!state_) {
            AppendSamples(in, static_cast<size_t>(count), out);
            return true;
        }
        SRC_DATA data{};
        data.src_ratio = ratio_;
        data.end_of_input = end ? 1 : 0;
        do {
            data.data_in = in;
            data.input_frames = count;
            data.data_out = buffer_.data();
            data.output_frames = static_cast<long>(buffer_.size());
            const int err = src_process(state_, &data);
            if (err) {
                error_ = src_strerror(err);
                return false;
            }
            AppendSamples(buffer_.data(), static_cast<size_t>(data.output_frames_gen), out);
            if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
            in += data.input_frames_used;
            count -= data.input_frames_used;
            // At the end the filter's tail keeps coming after all input is used.
        } while (count > 0 || (end && data.output_frames_gen > 0));
        return true;
    }

private:
    double ratio_;
    SRC_STATE *state_ = nullptr;
    const char *error_ = nullptr;
    std::vector<float> buffer_;
};

std::string Seconds(double seconds) {
    char text[32];
    snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

// libsndfile shortens a data chunk that runs past the end of the file and
// notes it in its log as "data : N (should be M)".
bool LogSaysDataCut(SNDFILE *file) {
    char log[2048] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    for (const char *line = log; line && *line;) {
        const char *next = strchr(line, '\n');
        const std::string text(line, next ? static_cast<size_t>(next - line) : strlen(line));
        if (text.rfind("data", 0) == 0 && text.find("(should be") != std::string::npos) return true;
        line = next ? next + 1 : nullptr;
    }
    return false;
}

// MPEG streams give a length estimated from the file's size, not a count.
bool FramesEstimated(const SF_INFO &info) {
    return (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
}

bool DecodeOpened(SNDFILE *file, const SF_INFO &info, DecodedSound &out, std::string &error) {
    out.samples.clear();
    out.warning.clear();
    if (info.channels < 1) {
        error = "has no audio channels";
        return false;
    }
    if (info.samplerate < kMinInputRate || info.samplerate > kMaxInputRate) {
        error = "has an unsupported sample rate of " + std::to_string(info.samplerate) + " Hz";
        return false;
    }
    const sf_count_t max_frames = static_cast<sf_count_t>(info.samplerate) * (kMaxPieceMs / 1000);
    const int64_t max_samples = int64_t{kOutputRate} * (kMaxPieceMs / 1000);
    const bool frames_known = info.frames > 0 && info.frames < SF_COUNT_MAX;
    const double ratio = static_cast<double>(kOutputRate) / info.samplerate;
    if (frames_known)
        out.samples.reserve(static_cast<size_t>(
            std::min<double>(static_cast<double>(info.frames) * ratio, max_samples) + 1));

    const sf_count_t chunk_frames = std::max<sf_count_t>(16, kChunkSamples / info.channels);
    Resampler resampler(info.samplerate, chunk_frames);
    if (resampler.error()) {
        error = std::string("cannot resample: ") + resampler.error();
        return false;
    }
    std::vector<float> chunk(static_cast<size_t>(chunk_frames) * info.channels);
    sf_count_t frames_read = 0;
    while (frames_read < max_frames) {
        const sf_count_t want = std::min(chunk_frames, max_frames - frames_read);
        const sf_count_t got = sf_readf_float(file, chunk.data(), want);
        if (got <= 0) break;
        MixToMono(chunk, got, info.channels);
        if (!resampler.Feed(chunk.data(), static_cast<long>(got), false, out.samples)) {
            error = std::string("cannot resample: ") + resampler.error();
            return false;
        }
        frames_read += got;
    }
    const bool decode_failed = sf_error(file) != SF_ERR_NO_ERROR;
    if (!resampler.Feed(nullptr, 0, true, out.samples)) {
        error = std::string("cannot resample: ") + resampler.error();
        return false;
    }
    if (frames_read == 0) {
        error = decode_failed ? std::string("cannot be decoded: ") + sf_strerror(file)
                              : "holds no audio";
        return false;
    }
    // The result is exactly the input's duration at the output rate.
    const auto exact = static_cast<int64_t>(std::llround(static_cast<double>(frames_read) * ratio));
    out.samples.resize(static_cast<size_t>(std::min(exact, max_samples)), 0);

    const double seconds = static_cast<double>(frames_read) / info.samplerate;
    const bool more =
        frames_read == max_frames &&
        (frames_known ? info.frames > max_frames : sf_readf_float(file, chunk.data(), 1) > 0);
    if (more) {
        out.warning = "longer than " + std::to_string(kMaxPieceMs / 1000) + " s; only its first " +
                      std::to_string(kMaxPieceMs / 1000) + " s are played";
    } else if (decode_failed) {
        out.warning = std::string("damaged (") + sf_strerror(file) + "); plays the " +
                      Seconds(seconds) + " decoded before it";
    } else if ((frames_known && frames_read < info.frames && !FramesEstimated(info)) ||
               LogSaysDataCut(file)) {
        out.warning =
            "ends before its header says (truncated?); plays the " + Seconds(seconds) + " it holds";
    }
    return true;
}

bool DecodeAndClose(SNDFILE *file, const SF_INFO &info, DecodedSound &out, std::string &error) {
    const bool ok = DecodeOpened(file, info, out, error);
    sf_close(file);
    if (!ok) out.samples.clear();
    return ok;
}

// Reads from a block of memory for sf_open_virtual.
struct MemoryFile {
    const unsigned char *data;
    sf_count_t size;
    sf_count_t pos;
};

sf_count_t MemoryLength(void *user) { return static_cast<MemoryFile *>(user)->size; }

sf_count_t MemorySeek(sf_count_t offset, int whence, void *user) {
    auto *file = static_cast<MemoryFile *>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = file->pos;
    if (whence == SEEK_END) base = file->size;
    // Offsets come from the file's own bytes: guard the sum against overflow.
    if ((offset > 0 && base > file->size - offset) || (offset < 0 && base + offset < 0)) return -1;
    file->pos = base + offset;
    return file->pos;
}

sf_count_t MemoryRead(void *dest, sf_count_t count, void *user) {
    auto *file = static_cast<MemoryFile *>(user);
    if (count <= 0 || file->pos >= file->size) return 0;
    const sf_count_t n = std::min(count, file->size - file->pos);
    memcpy(dest, file->data + file->pos, static_cast<size_t>(n));
    file->pos += n;
    return n;
}

sf_count_t MemoryWrite(const void *, sf_count_t, void *) { return 0; }

sf_count_t MemoryTell(void *user) { return static_cast<MemoryFile *>(user)->pos; }

std::string OpenError(SNDFILE *file) {
    std::string why = sf_strerror(file);
    if (why.empty()) why = "unknown error";
    return "is not a sound file that can be read (" + why + ")";
}

}  // namespace

bool DecodeSoundFile(const std::string &path, DecodedSound &out, std::string &error) {
    out.samples.clear();
    out.warning.clear();
    // Non-blocking, so that a FIFO or a device named like a sound is refused
    // instead of waiting for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ENOENT ? "no such file" : strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "is a directory, not a sound file" : "is not a regular file";
        close(fd);
        return false;
    }
    SF_INFO info{};
    SNDFILE *file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    bool ok = false;
    if (!file)
        error = st.st_size == 0 ? "is empty" : OpenError(nullptr);
    else
        ok = DecodeAndClose(file, info, out, error);
    close(fd);
    return ok;
}

bool DecodeSoundBytes(const void *data, size_t size, DecodedSound &out, std::string &error) {
    out.samples.clear();
    out.warning.clear();
    if (!data || size == 0) {
        error = "is empty";
        return false;
    }
    if (size > static_cast<size_t>(std::numeric_limits<sf_count_t>::max())) {
        error = "is too large";
        return false;
    }
    MemoryFile memory{static_cast<const unsigned char *>(data), static_cast<sf_count_t>(size), 0};
    SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
    SF_INFO info{};
    SNDFILE *file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (!file) {
        error = OpenError(nullptr);
        return false;
    }
    return DecodeAndClose(file, info, out, error);
}

}  // namespace handset
