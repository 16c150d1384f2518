// The outputs behind --audio: choosing one, the wav file, SDL's fallbacks.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "handset/audio/tests/audio_test_support.h"
#include "testing/eventually.h"

namespace handset {
namespace {

using harness::Eventually;
using testing::ReadBack;
using testing::ReadSound;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::SoundSpec;
using testing::WriteSound;

struct Warnings {
    std::vector<std::string> texts;
    std::function<void(const std::string &)> sink() {
        return [this](const std::string &text) { texts.push_back(text); };
    }
};

TEST(AudioSpec, RefusesWhatIsNoOutputWithAHint) {
    ScratchDir dir;
    const struct {
        std::string choice;
        std::string hint;
    } cases[] = {
        {"", "use auto, sdl, null or wav:FILE"},
        {"pulse", "use auto, sdl, null or wav:FILE"},
        {"NULL", "use auto, sdl, null or wav:FILE"},
        {"wav:", "needs a file name"},
        {"wav:" + dir.path() + "/no/such/dir/out.wav", "No such file or directory"},
        {"wav:" + dir.path(), "Is a directory"},
    };
    for (const auto &c : cases) {
        Warnings warnings;
        std::string error;
        EXPECT_EQ(OpenAudioOutput(c.choice, warnings.sink(), error), nullptr) << c.choice;
        EXPECT_NE(error.find(c.hint), std::string::npos) << c.choice << ": " << error;
        EXPECT_TRUE(warnings.texts.empty()) << c.choice;
    }
}

TEST(AudioSpec, NullTakesEverythingAndNeverFails) {
    Warnings warnings;
    std::string error;
    auto output = OpenAudioOutput("null", warnings.sink(), error);
    ASSERT_NE(output, nullptr) << error;
    EXPECT_EQ(output->Describe(), "null");
    const int16_t samples[3] = {1, 2, 3};
    output->Write(samples, 3);
    output->Idle();
    EXPECT_FALSE(output->Failed());
    EXPECT_FALSE(output->Busy());
}

// --- wav file -----------------------------------------------------------------

class WavOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto output = OpenAudioOutput("wav:" + Out(), warnings_.sink(), error);
        ASSERT_NE(output, nullptr) << error;
        EXPECT_EQ(output->Describe(), "wav:" + Out());
        queue_ = std::make_unique<SoundQueue>(std::move(output), warnings_.sink());
    }
    std::string Out() const { return dir_ / "out.wav"; }
    std::string Sound(const std::string &name, sf_count_t frames, int rate) {
        SoundSpec choice;
        choice.rate = rate;
        choice.frames = frames;
        EXPECT_TRUE(WriteSound(dir_ / name, choice));
        return dir_ / name;
    }

    ScratchDir dir_;
    Warnings warnings_;
    std::unique_ptr<SoundQueue> queue_;
};

// Everything played lands in the file back to back, the idle time between
// announcements left out, and the file is a valid wav at every moment.
TEST_F(WavOutputTest, HoldsExactlyTheSoundsAndPauses) {
    const std::string a = Sound("a.wav", 5000, 22050), b = Sound("b.wav", 7000, 44100);
    DecodedSound decoded_b;
    std::string error;
    ASSERT_TRUE(DecodeSoundFile(b, decoded_b, error)) << error;

    ReadBack empty = ReadSound(Out());
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.info.frames, 0);

    int64_t expected = 0;
    int64_t now = 10000;
    for (int announcement = 0; announcement < 2; ++announcement) {
        queue_->EnqueueFile(a, now);
        queue_->EnqueueSilence(250, now);
        queue_->EnqueueFile(b, now);
        queue_->EnqueueSilence(333, now);
        expected += 5000 + SilenceSamples(250) + 3500 + SilenceSamples(333);

        ReadBack running = ReadSound(Out());
        ASSERT_TRUE(running.ok) << "while running";
        EXPECT_EQ(running.info.frames, expected);
        now = queue_->DrainedAt();
        queue_->Advance(now);
        now += 3600 * 1000;  // an hour of idle time
    }
    queue_.reset();

    ReadBack done = ReadSound(Out());
    ASSERT_TRUE(done.ok);
    EXPECT_EQ(done.info.samplerate, kOutputRate);
    EXPECT_EQ(done.info.channels, 1);
    EXPECT_EQ(done.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(done.info.frames, expected);
    // The second sound sits after the first and a pause, sample for sample.
    const size_t b_at = 5000 + static_cast<size_t>(SilenceSamples(250));
    EXPECT_TRUE(std::equal(decoded_b.samples.begin(), decoded_b.samples.end(),
                           done.samples.begin() + static_cast<long>(b_at)));
    EXPECT_TRUE(std::all_of(done.samples.begin() + 5000,
                            done.samples.begin() + static_cast<long>(b_at),
                            [](int16_t s) { return s == 0; }));
    EXPECT_TRUE(warnings_.texts.empty());
}

// --- SDL ----------------------------------------------------------------------

// Without a device auto still gives the device output, missing with SDL's
// reason after one short warning; what it is given goes nowhere. Once a
// device can be had (here: another driver), an attempt finds it, and what
// was written while it ran is what the device plays. SDL's disk driver
// writes to a FIFO, whose opening waits for its reader: the attempt lasts
// until the test starts reading.
TEST(SdlOutput, AutoWithoutADeviceIsMissingUntilAnAttemptFindsOne) {
    ScratchDir dir;
    ScopedEnv no_driver("SDL_AUDIODRIVER", "zx-no-such-driver");
    Warnings warnings;
    std::string error;
    auto output = OpenAudioOutput("auto", warnings.sink(), error);
    ASSERT_NE(output, nullptr) << error;
    EXPECT_NE(output->Missing().find("zx-no-such-driver"), std::string::npos) << output->Missing();
    EXPECT_EQ(output->Name(), "none");
    EXPECT_EQ(warnings.texts, std::vector<std::string>{
                                  "no audio device: trying again; --audio wav:FILE records it"});
    const std::vector<int16_t> unheard(1000, 999), heard(3000, 1234);
    output->Write(unheard.data(), unheard.size());
    EXPECT_FALSE(output->Busy());

    const std::string fifo = dir / "device.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ScopedEnv disk("SDL_AUDIODRIVER", "disk");
    ScopedEnv file("SDL_DISKAUDIOFILE", fifo.c_str());
    output->TryAgain();
    EXPECT_TRUE(output->Trying());
    output->Write(heard.data(), heard.size());
    std::string played;
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        played.assign(std::istreambuf_iterator<char>(in), {});
    });
    EXPECT_TRUE(Eventually([&] { return !output->Trying(); }));
    EXPECT_EQ(output->Missing(), "");
    EXPECT_EQ(output->Name(), "SDL disk");
    EXPECT_EQ(warnings.texts.size(), 1u);
    // Idle until the device has played it all and is closed.
    EXPECT_TRUE(Eventually([&] {
        output->Idle();
        return !output->Busy();
    }));
    output.reset();
    reader.join();

    size_t heard_count = 0, unheard_count = 0;
    for (size_t i = 0; i + 1 < played.size(); i += 2) {
        const int16_t sample = static_cast<int16_t>(static_cast<uint8_t>(played[i]) |
                                                    static_cast<uint8_t>(played[i + 1]) << 8);
        heard_count += sample == 1234;
        unheard_count += sample == 999;
    }
    EXPECT_EQ(heard_count, heard.size());
    EXPECT_EQ(unheard_count, 0u);
}

TEST(SdlOutput, SdlWithoutADeviceIsAnError) {
    ScopedEnv no_driver("SDL_AUDIODRIVER", "zx-no-such-driver");
    Warnings warnings;
    std::string error;
    EXPECT_EQ(OpenAudioOutput("sdl", warnings.sink(), error), nullptr);
    EXPECT_NE(error.find("cannot open an audio device"), std::string::npos) << error;
    EXPECT_TRUE(warnings.texts.empty());
}

// SDL's dummy driver plays nowhere but behaves like a device: it is closed
// while idle and stays open while it still holds samples.
TEST(SdlOutput, DummyDriverIsClosedWhileIdle) {
    ScopedEnv dummy("SDL_AUDIODRIVER", "dummy");
    for (const char *choice : {"sdl", "auto"}) {
        Warnings warnings;
        std::string error;
        auto output = OpenAudioOutput(choice, warnings.sink(), error);
        ASSERT_NE(output, nullptr) << choice << ": " << error;
        EXPECT_EQ(output->Describe().rfind("sdl (dummy", 0), 0u) << output->Describe();
        EXPECT_TRUE(warnings.texts.empty()) << choice;
        EXPECT_FALSE(output->Busy()) << "open while idle";

        // Far more than the device could play before the next line runs.
        const std::vector<int16_t> samples(size_t{kOutputRate} * 20, 100);
        output->Write(samples.data(), samples.size());
        EXPECT_TRUE(output->Busy());
        output->Idle();
        EXPECT_TRUE(output->Busy()) << "closed with samples still queued";
        EXPECT_FALSE(output->Failed());
    }
}

}  // namespace
}  // namespace handset
