// Decoding sound files to mono at the output rate.
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "handset/audio/tests/audio_test_support.h"

// libsndfile 1.2.0 with libvorbis leaks the vorbis_info of an Ogg file whose
// headers it cannot use; the damaged-file tests reach that on purpose.
extern "C" const char *__lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

namespace handset {
namespace {

using testing::ReadBytes;
using testing::ScratchDir;
using testing::SoundSpec;
using testing::WriteBytes;
using testing::WriteSound;

// Checks the decoder from both entry points, a path and a block of memory, against sounds whose
// length, level and pitch are known in advance. The first tests write good files and measure what
// comes out with Rms and ZeroCrossings; the later ones cut, damage or fake files and look at the
// warning of a success or the error of a failure. Expected lengths follow from frames times 22050
// over the file's rate. Sounds at that limit or beyond are measured against kMaxPieceMs, which is
// 30 s or 661500 samples.
double Rms(const std::vector<int16_t> &samples, size_t from, size_t to) {
    double sum = 0;
    // Summed as double, since the squares of a few full-scale samples already overflow an int. The
    // range excludes `to` and must not be empty, or the mean divides by zero.
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Counts sign changes, with 0 taken as positive. A sine changes sign twice per period, so the
// count is about 2 * hz * seconds.
size_t ZeroCrossings(const std::vector<int16_t> &samples, size_t from, size_t to) {
    size_t count = 0;
    for (size_t i = from + 1; i < to; ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++count;
    return count;
}

// One input format with the length it must decode to: 4000 frames at 8000 Hz last half a second,
// which is 11025 samples at the output rate.
struct RateCase {
    const char *name;
    int format;
    int rate;
    int channels;
    sf_count_t frames;
    size_t expected_samples;
    size_t tolerance;  // lossy codecs may pad or trim a frame
};
// Test names show the case's name, not the bytes of the struct.
void PrintTo(const RateCase &c, std::ostream *out) {
    *out << c.name << ' ' << c.rate << " Hz " << c.channels << " ch";
}

class DecodeRates : public ::testing::TestWithParam<RateCase> {};

// Length, loudness and pitch survive the trip to mono at the output rate.
TEST_P(DecodeRates, KeepsDurationLevelAndPitch) {
    const RateCase &c = GetParam();
    ScratchDir dir;
    const std::string path = dir / (std::string("tone.") + c.name);
    SoundSpec wanted;
    wanted.format = c.format;
    wanted.rate = c.rate;
    wanted.frames = c.frames;
    // All channels carry the same tone, so averaging them to mono leaves the level at 0.5.
    wanted.levels.assign(static_cast<size_t>(c.channels), 0.5);
    ASSERT_TRUE(WriteSound(path, wanted));

    DecodedSound sound;
    std::string error;
    ASSERT_TRUE(DecodeSoundFile(path, sound, error)) << error;
    // A sound that is whole and within the limit must decode without any reservation.
    EXPECT_EQ(sound.warning, "");
    EXPECT_NEAR(static_cast<double>(sound.samples.size()), static_cast<double>(c.expected_samples),
                static_cast<double>(c.tolerance));

    // Away from the edges, where filters and codecs ramp in and out.
    const size_t from = sound.samples.size() / 10, to = sound.samples.size() * 9 / 10;
    // For 22050 samples the window runs from 2205 to 19845, which is 0.8 s.
    const double seconds = static_cast<double>(to - from) / kOutputRate;
    // A sine's RMS is its peak over the square root of 2: 16384 becomes about 11585, and 5% of
    // that is allowed either way.
    EXPECT_NEAR(Rms(sound.samples, from, to), 0.5 / std::sqrt(2.0) * 32768, 0.05 * 11585);
    // Over 0.8 s a 440 Hz tone gives 704 crossings, and 2% allows about 14 more or fewer. A wrong
    // rate conversion would miss this even if the length came out right.
    EXPECT_NEAR(static_cast<double>(ZeroCrossings(sound.samples, from, to)), 2 * 440 * seconds,
                0.02 * 2 * 440 * seconds);
}

// The 48000 Hz case works out at 5512.5 samples, so it also fixes the rounding: up, to 5513. Only
// mp3 gets a tolerance; the other formats, Vorbis and Opus included, must match to the sample.
INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeRates,
    ::testing::Values(
        RateCase{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 22050, 22050, 0},
        RateCase{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 44100, 22050, 0},
        RateCase{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1, 4000, 11025, 0},
        RateCase{"wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, 12000, 5513, 0},
        RateCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 16000, 1, 16000, 22050, 0},
        RateCase{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 1, 44100, 22050, 0},
        RateCase{"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 1, 48000, 22050, 0},
        RateCase{"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2, 44100, 22050, 1152}),
    [](const ::testing::TestParamInfo<RateCase> &info) {
        // googletest wants unique names made of letters, digits and underscores. Rate and channels
        // tell the wav cases apart; a new case that repeats all three values needs another name.
        return std::string(info.param.name) + "_" + std::to_string(info.param.rate) + "Hz_" +
               std::to_string(info.param.channels) + "ch";
    });

TEST(DecodeMono, AveragesTheChannels) {
    ScratchDir dir;
    SoundSpec wanted;
    wanted.hz = 0;  // constant levels show the mix exactly
    // The mean of 0.5 and -0.25 is 0.125, which is 4096 in 16 bits. Taking one channel alone would
    // give 16384 or -8192, and a plain sum 8192.
    wanted.levels = {0.5, -0.25};
    wanted.frames = 2205;
    ASSERT_TRUE(WriteSound(dir / "same-rate.wav", wanted));
    // Twice the rate and twice the frames: the same 0.1 s, but now it has to be resampled down to
    // 2205 samples.
    wanted.rate = 44100;
    wanted.frames = 4410;
    ASSERT_TRUE(WriteSound(dir / "other-rate.wav", wanted));

    DecodedSound sound;
    std::string error;
    ASSERT_TRUE(DecodeSoundFile(dir / "same-rate.wav", sound, error)) << error;
    ASSERT_EQ(sound.samples.size(), 2205u);
    for (int16_t sample : sound.samples) ASSERT_NEAR(sample, 4096, 1);

    // The same DecodedSound is used again, so a decode must replace the earlier samples; appending
    // would give 4410.
    ASSERT_TRUE(DecodeSoundFile(dir / "other-rate.wav", sound, error)) << error;
    ASSERT_EQ(sound.samples.size(), 2205u);
    // The ends are left out because the resampling filter ramps there, and its ripple gets a wider
    // margin than the exact mix above.
    for (size_t i = 200; i < 2000; ++i) ASSERT_NEAR(sound.samples[i], 4096, 8) << i;
}

// The longest piece is kMaxPieceMs: a longer file plays that much, with a
// warning, and costs no more decoding than that.
TEST(DecodeLimit, CutsLongSoundsAndSaysSo) {
    ScratchDir dir;
    SoundSpec wanted;
    wanted.rate = 8000;
    wanted.hz = 100;
    // One second over the limit, 248000 frames; the low rate keeps the file small.
    wanted.frames = sf_count_t{8000} * (kMaxPieceMs / 1000 + 1);
    ASSERT_TRUE(WriteSound(dir / "long.wav", wanted));
    wanted.frames = sf_count_t{8000} * (kMaxPieceMs / 1000);
    ASSERT_TRUE(WriteSound(dir / "just-fits.wav", wanted));

    const size_t limit = size_t{kOutputRate} * (kMaxPieceMs / 1000);
    DecodedSound sound;
    std::string error;
    ASSERT_TRUE(DecodeSoundFile(dir / "long.wav", sound, error)) << error;
    EXPECT_EQ(sound.samples.size(), limit);
    EXPECT_NE(sound.warning.find("only its first " + std::to_string(kMaxPieceMs / 1000) + " s"),
              std::string::npos)
        << sound.warning;

    // A sound of exactly the limit is not cut. `sound` still holds the warning from the long file,
    // so this also shows that a decode clears it.
    ASSERT_TRUE(DecodeSoundFile(dir / "just-fits.wav", sound, error)) << error;
    EXPECT_EQ(sound.samples.size(), limit);
    EXPECT_EQ(sound.warning, "");
}

TEST(DecodeDamage, TruncatedFilePlaysWhatItHoldsWithAWarning) {
    ScratchDir dir;
    SoundSpec wanted;
    ASSERT_TRUE(WriteSound(dir / "cut.wav", wanted));
    // The 44 bytes are the wav header, which still promises 22050 frames; the 10000 after it hold
    // 5000 samples of 2 bytes.
    ASSERT_EQ(truncate((dir / "cut.wav").c_str(), 44 + 10000), 0);  // 5000 samples left

    DecodedSound sound;
    std::string error;
    ASSERT_TRUE(DecodeSoundFile(dir / "cut.wav", sound, error)) << error;
    EXPECT_EQ(sound.samples.size(), 5000u);
    EXPECT_NE(sound.warning.find("truncated"), std::string::npos) << sound.warning;
}

// Compressed files cut short either fail or say that they were cut; they are
// never played short without a word.
TEST(DecodeDamage, TruncatedCompressedFileIsNeverSilentlyShort) {
    for (const auto &[name, format] : {std::pair{"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                                       std::pair{"cut.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}}) {
        ScratchDir dir;
        SoundSpec wanted;
        wanted.format = format;
        ASSERT_TRUE(WriteSound(dir / name, wanted));
        struct stat st {};
        ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
        // Half the file keeps the start of the stream, so a decoder may well open it and meet the
        // end only while reading.
        ASSERT_EQ(truncate((dir / name).c_str(), st.st_size / 2), 0);

        DecodedSound sound;
        std::string error;
        // Either outcome is accepted, since it depends on the codec; what may not happen is a
        // success with an empty warning or a failure with an empty reason.
        if (DecodeSoundFile(dir / name, sound, error))
            EXPECT_NE(sound.warning, "")
                << name << " decoded " << sound.samples.size() << " samples";
        else
            EXPECT_NE(error, "") << name;
    }
}

TEST(DecodeErrors, RefusesWhatIsNoSoundWithAReason) {
    ScratchDir dir;
    // The directory and the fifo carry sound file names, so the name alone cannot decide what gets
    // opened.
    mkdir((dir / "07.wav").c_str(), 0755);
    ASSERT_EQ(mkfifo((dir / "fifo.wav").c_str(), 0644), 0);
    WriteBytes(dir / "empty.wav", "", 0);
    WriteBytes(dir / "text.wav", "hello, this is no sound at all\n", 31);
    SoundSpec wanted;
    ASSERT_TRUE(WriteSound(dir / "whole.wav", wanted));
    const auto whole = ReadBytes(dir / "whole.wav");
    // The format chunk of a wav file ends at byte 36, so 30 bytes stop inside it, before any
    // sample data.
    WriteBytes(dir / "header-cut.wav", whole.data(), 30);

    const struct {
        std::string name;
        std::string reason;
    } cases[] = {
        {"missing.wav", "no such file"},
        {"07.wav", "is a directory"},
        {"fifo.wav", "not a regular file"},  // and does not wait for a writer
        {"empty.wav", "is empty"},
        {"text.wav", "not a sound file"},
        {"header-cut.wav", "not a sound file"},
    };
    for (const auto &c : cases) {
        DecodedSound sound;
        sound.samples.assign(5, 1);  // a failure leaves nothing behind
        std::string error;
        EXPECT_FALSE(DecodeSoundFile(dir / c.name, sound, error)) << c.name;
        // Only a part of the message is compared, which leaves its other wording free to change.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_TRUE(sound.samples.empty()) << c.name;
    }
}

// --- bytes in memory ----------------------------------------------------------

// A 16-bit PCM wav header with any rate and channel count, then `frames`
// frames of a constant.
std::vector<unsigned char> RawWav(uint32_t rate, uint16_t channels, uint32_t frames) {
    const uint32_t data = frames * channels * 2;
    std::vector<unsigned char> bytes;
    auto put = [&](uint32_t value, int size) {
        // Low byte first, as wav requires, on any host: 1000 becomes E8 03.
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    auto tag = [&](const char *text) { bytes.insert(bytes.end(), text, text + 4); };
    // The calls run left to right and each appends, so their order is the file layout. The RIFF
    // size leaves out its own tag and length field: 44 header bytes less 8 give 36.
    tag("RIFF"), put(36 + data, 4), tag("WAVE"), tag("fmt "), put(16, 4), put(1, 2);
    put(channels, 2), put(rate, 4), put(rate * channels * 2, 4), put(channels * 2, 2), put(16, 2);
    tag("data"), put(data, 4);
    for (uint32_t i = 0; i < frames * channels; ++i) put(1000, 2);
    return bytes;
}

TEST(DecodeBytes, SameAsTheFile) {
    ScratchDir dir;
    SoundSpec wanted;
    wanted.rate = 32000;
    wanted.frames = 8000;
    ASSERT_TRUE(WriteSound(dir / "a.wav", wanted));
    const auto bytes = ReadBytes(dir / "a.wav");

    DecodedSound from_file, from_bytes;
    std::string error;
    ASSERT_TRUE(DecodeSoundFile(dir / "a.wav", from_file, error)) << error;
    ASSERT_TRUE(DecodeSoundBytes(bytes.data(), bytes.size(), from_bytes, error)) << error;
    // Compared sample for sample, so both entry points must convert alike. The 8000 frames at
    // 32000 Hz come to 5512.5 samples, rounded up.
    EXPECT_EQ(from_bytes.samples, from_file.samples);
    EXPECT_EQ(from_bytes.samples.size(), 5513u);
}

TEST(DecodeBytes, RefusesNonsenseWithAReason) {
    // Starts with a real wav tag, so the refusal has to come from what follows it.
    const std::string text = "RIFF but nothing after it";
    // These three headers are well formed, so each must be refused for the value it states and not
    // as an unknown format.
    const auto rate_one = RawWav(1, 1, 100);
    const auto rate_huge = RawWav(4000000, 1, 100);
    const auto no_frames = RawWav(22050, 1, 0);
    const struct {
        const char *name;
        const void *data;
        size_t size;
        const char *reason;
    } cases[] = {
        {"nothing", nullptr, 0, "is empty"},
        {"text", text.data(), text.size(), "not a sound file"},
        {"rate 1 Hz", rate_one.data(), rate_one.size(), "sample rate"},
        {"rate 4 MHz", rate_huge.data(), rate_huge.size(), "sample rate"},
        {"no frames", no_frames.data(), no_frames.size(), "no audio"},
    };
    for (const auto &c : cases) {
        DecodedSound sound;
        std::string error;
        EXPECT_FALSE(DecodeSoundBytes(c.data, c.size, sound, error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
}

// Damaged copies of real files: every one either decodes within the length
// limit or fails with a reason.
TEST(DecodeBytes, DamagedFilesFailCleanlyOrStayBounded) {
    ScratchDir dir;
    std::vector<std::vector<unsigned char>> originals;
    for (const auto &[name, format] : {std::pair{"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                       std::pair{"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                                       std::pair{"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}}) {
        SoundSpec wanted;
        wanted.format = format;
        wanted.frames = 2000;
        ASSERT_TRUE(WriteSound(dir / name, wanted));
        originals.push_back(ReadBytes(dir / name));
    }
    // A fixed seed makes every run damage the same bytes, so a round number in a failure message
    // can be reproduced.
    std::mt19937 random(20240611);
    const size_t limit = size_t{kOutputRate} * (kMaxPieceMs / 1000);
    for (int round = 0; round < 300; ++round) {
        // A copy, so damage does not build up; the three originals take turns, 100 rounds each.
        auto bytes = originals[static_cast<size_t>(round) % originals.size()];
        const int flips = 1 + static_cast<int>(random() % 8);
        // Hits stay within the first 128 bytes, where the headers are and a wrong value can
        // mislead most. Places may repeat, so 1 to 8 writes can change fewer bytes.
        for (int i = 0; i < flips; ++i)
            bytes[random() % std::min<size_t>(bytes.size(), 128)] =
                static_cast<unsigned char>(random());
        // Cuts off anything from nothing to just under half, so the bytes never run out.
        bytes.resize(bytes.size() - random() % (bytes.size() / 2));
        DecodedSound sound;
        std::string error;
        if (DecodeSoundBytes(bytes.data(), bytes.size(), sound, error))
            EXPECT_LE(sound.samples.size(), limit) << "round " << round;
        else
            EXPECT_NE(error, "") << "round " << round;
    }
}

}  // namespace
}  // namespace handset
