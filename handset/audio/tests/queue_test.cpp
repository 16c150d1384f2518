// The sound queue's timeline, its warnings and how it treats its output.
#include <sys/stat.h>

#include <climits>

#include "handset/audio/tests/audio_test_support.h"

namespace handset {
namespace {

using testing::ScratchDir;
using testing::SoundSpec;
using testing::WriteBytes;
using testing::WriteSound;

// What a fake output was asked to do.
struct OutputLog {
    std::vector<int16_t> written;
    size_t count = 0;  // samples written, kept or not
    bool keep = true;  // whether to keep them in `written`
    int idles = 0;
    int busy_idles = 0;  // Idle() calls left that still report Busy()
    bool failed = false;
    // A device that comes and goes: why it is missing ("" while there),
    // whether an attempt is under way, and when each was asked for.
    std::string missing;
    bool trying = false;
    bool attempts_take_time = false;  // each stays Trying() until the test ends it
    int64_t now = 0;
    std::vector<int64_t> attempts;
};

class FakeOutput final : public AudioOutput {
public:
    explicit FakeOutput(OutputLog &log) : log_(log) {}
    std::string Describe() const override { return "fake"; }
    void Write(const int16_t *samples, size_t count) override {
        log_.count += count;
        if (log_.keep) log_.written.insert(log_.written.end(), samples, samples + count);
    }
    void Idle() override {
        ++log_.idles;
        if (log_.busy_idles > 0) --log_.busy_idles;
    }
    bool Busy() const override { return log_.busy_idles > 0; }
    bool Failed() const override { return log_.failed; }
    std::string Missing() override { return log_.missing; }
    void TryAgain() override {
        log_.attempts.push_back(log_.now);
        log_.trying = log_.attempts_take_time;
    }
    bool Trying() const override { return log_.trying; }

private:
    OutputLog &log_;
};

class QueueTest : public ::testing::Test {
protected:
    QueueTest()
        : queue_(
              std::make_unique<FakeOutput>(log_),
              [this](const std::string &text) { warnings_.push_back(text); },
              [this](const std::string &text, bool logged) {
                  (logged ? logged_ : traced_).push_back(text);
              }) {}

    // Handset time moves on to `ms` in steps of 100 ms, the queue told of each.
    void RunTo(int64_t ms) {
        while (log_.now < ms) {
            log_.now = std::min(ms, log_.now + 100);
            queue_.Advance(log_.now);
        }
    }

    // A 22050 Hz file of `samples` samples at a constant level, so that its
    // length in ms is exact and no sample of it is 0.
    std::string Sound(const std::string &name, sf_count_t samples) {
        SoundSpec wanted;
        wanted.frames = samples;
        wanted.hz = 0;
        const std::string path = dir_ / name;
        EXPECT_TRUE(WriteSound(path, wanted));
        return path;
    }

    struct Span {
        std::string label;
        int64_t start, end;
        bool operator==(const Span &o) const {
            return label == o.label && start == o.start && end == o.end;
        }
    };
    friend std::ostream &operator<<(std::ostream &out, const Span &s) {
        return out << s.label << " [" << s.start << ", " << s.end << ")";
    }
    // What plays at each of the given times.
    std::vector<Span> Playing(std::initializer_list<int64_t> times) const {
        std::vector<Span> spans;
        for (int64_t t : times) {
            const QueuedPiece *piece = queue_.PlayingAt(t);
            spans.push_back(piece ? Span{piece->label, piece->start_ms, piece->end_ms}
                                  : Span{"-", t, t});
        }
        return spans;
    }

    ScratchDir dir_;
    OutputLog log_;
    std::vector<std::string> warnings_;
    std::vector<std::string> logged_, traced_;  // the queue's notes
    SoundQueue queue_;
};

TEST_F(QueueTest, NothingQueuedIsDrained) {
    EXPECT_TRUE(queue_.IsDrained(INT64_MIN + 1));
    EXPECT_EQ(queue_.PlayingAt(0), nullptr);
}

TEST_F(QueueTest, PiecesPlayBackToBackFromNowWhenIdle) {
    const std::string one = Sound("one.wav", 11025), two = Sound("two.wav", 4410);
    queue_.EnqueueFile(one, 1000);
    queue_.EnqueueSilence(100, 1000);
    queue_.EnqueueFile(two, 1001);  // time moves on while the module runs
    queue_.EnqueueSilence(100, 1001);
    EXPECT_EQ(queue_.DrainedAt(), 1900);
    EXPECT_EQ(Playing({999, 1000, 1499, 1500, 1599, 1600, 1899, 1900}),
              (std::vector<Span>{{"-", 999, 999},
                                 {"one.wav", 1000, 1500},
                                 {"one.wav", 1000, 1500},
                                 {"pause", 1500, 1600},
                                 {"pause", 1500, 1600},
                                 {"two.wav", 1600, 1800},
                                 {"pause", 1800, 1900},
                                 {"-", 1900, 1900}}));

    // Queued while it plays: after what is there, not at now.
    queue_.EnqueueFile(one, 1200);
    EXPECT_EQ(Playing({1900}), (std::vector<Span>{{"one.wav", 1900, 2400}}));

    // Queued after it drained: at now, not after the last end.
    queue_.Advance(2400);
    queue_.EnqueueFile(two, 5000);
    EXPECT_EQ(Playing({4999, 5000}),
              (std::vector<Span>{{"-", 4999, 4999}, {"two.wav", 5000, 5200}}));
    EXPECT_EQ(queue_.DrainedAt(), 5200);
}

TEST_F(QueueTest, OutputGetsExactlyTheSoundsAndPauses) {
    const std::string loud = Sound("loud.wav", 300);
    queue_.EnqueueFile(loud, 0);
    queue_.EnqueueSilence(20, 0);
    queue_.EnqueueSilence(-40, 0);  // counts as 0
    queue_.EnqueueFile(loud, 0);

    ASSERT_EQ(log_.written.size(), 300u + 441u + 300u);
    for (size_t i = 0; i < log_.written.size(); ++i) {
        const bool in_pause = i >= 300 && i < 741;
        if (in_pause)
            ASSERT_EQ(log_.written[i], 0) << i;
        else
            ASSERT_EQ(log_.written[i], 16384) << i;
    }
}

// The gain scales what is queued after it is set, clipped at full scale,
// and never the decoded sound kept for the next time.
TEST_F(QueueTest, GainScalesSoundsQueuedFromThenOn) {
    const std::string half = Sound("half.wav", 100);  // 16384 each
    const struct {
        double gain;
        int16_t sample;
    } cases[] = {{1.0, 16384}, {0.5, 8192}, {0.25, 4096}, {3.0, 32767},
                 {0.0, 0},     {-1.0, 0},   {1.0, 16384}};
    for (const auto &c : cases) {
        queue_.SetGain(c.gain);
        log_.written.clear();
        queue_.EnqueueFile(half, 0);
        ASSERT_EQ(log_.written.size(), 100u);
        for (int16_t sample : log_.written) ASSERT_EQ(sample, c.sample) << "gain " << c.gain;
    }
    // A pause stays silence, and the timeline is the same at any gain.
    queue_.SetGain(0.5);
    log_.written.clear();
    queue_.EnqueueSilence(10, 0);
    EXPECT_EQ(log_.written, std::vector<int16_t>(SilenceSamples(10), 0));
    const int64_t samples = 7 * 100 + SilenceSamples(10);
    EXPECT_EQ(queue_.DrainedAt(), (samples * 1000 + kOutputRate - 1) / kOutputRate);
}

TEST_F(QueueTest, NegativePauseIsNothingAtAll) {
    queue_.EnqueueSilence(-1000, 500);
    EXPECT_TRUE(queue_.IsDrained(500));
    EXPECT_EQ(queue_.PlayingAt(500), nullptr);
    queue_.EnqueueFile(Sound("a.wav", 2205), 500);
    queue_.EnqueueSilence(INT32_MIN, 500);
    EXPECT_EQ(queue_.DrainedAt(), 600);
    EXPECT_EQ(log_.written.size(), 2205u);
    EXPECT_TRUE(warnings_.empty());
}

// Times come from the running count of samples: rounding each piece on its
// own would drift by up to half a millisecond a piece.
TEST_F(QueueTest, RoundingDoesNotAddUp) {
    const std::string tiny = Sound("tiny.wav", 11);  // 0.499 ms
    for (int i = 0; i < 100; ++i) queue_.EnqueueFile(tiny, 0);
    EXPECT_EQ(queue_.DrainedAt(), 50);  // 1100 samples = 49.9 ms
    for (int i = 0; i < 1000; ++i) queue_.EnqueueSilence(7, 1);
    const int64_t samples = 1100 + 1000 * SilenceSamples(7);
    EXPECT_EQ(static_cast<int64_t>(log_.written.size()), samples);
    EXPECT_EQ(queue_.DrainedAt(), (samples * 1000 + kOutputRate - 1) / kOutputRate);
}

TEST_F(QueueTest, AdvanceForgetsEndedPiecesAndIdlesOnceDrained) {
    queue_.EnqueueFile(Sound("a.wav", 22050), 0);
    queue_.Advance(999);
    EXPECT_EQ(log_.idles, 0);
    EXPECT_NE(queue_.PlayingAt(999), nullptr);
    queue_.Advance(1000);
    EXPECT_EQ(log_.idles, 1);
    EXPECT_EQ(queue_.PlayingAt(999), nullptr);  // forgotten
    queue_.Advance(5000);
    EXPECT_EQ(log_.idles, 1);  // idle already

    // A device still playing its buffer is asked again until it is done.
    queue_.EnqueueSilence(10, 6000);
    log_.busy_idles = 3;
    for (int64_t t = 6010; t < 6060; t += 10) queue_.Advance(t);
    EXPECT_EQ(log_.idles, 1 + 3);
}

TEST_F(QueueTest, FailedOutputIsReplacedByNullAfterOneWarning) {
    const std::string a = Sound("a.wav", 2205);
    queue_.EnqueueFile(a, 0);
    log_.failed = true;
    queue_.EnqueueFile(a, 0);  // the output fails while playing
    queue_.Advance(50);
    queue_.Advance(500);
    queue_.EnqueueFile(a, 500);
    queue_.Advance(1000);

    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find("fake"), std::string::npos) << warnings_[0];
    EXPECT_EQ(queue_.output().Describe(), "null");
    EXPECT_EQ(log_.written.size(), 2u * 2205u);  // nothing more reached the old output
    EXPECT_EQ(queue_.DrainedAt(), 600);          // the timeline went on
}

TEST_F(QueueTest, BadFilesAreWarnedOnceEachAndSkipped) {
    const std::string good = Sound("good.wav", 2205);
    mkdir((dir_ / "07.wav").c_str(), 0755);
    WriteBytes(dir_ / "junk.wav", "no sound", 8);
    const std::vector<std::string> bad = {dir_ / "missing.wav", dir_ / "07.wav", dir_ / "junk.wav"};
    for (int round = 0; round < 3; ++round) {
        for (const auto &path : bad) queue_.EnqueueFile(path, 0);
        queue_.EnqueueFile(good, 0);
    }
    ASSERT_EQ(warnings_.size(), bad.size());
    for (size_t i = 0; i < bad.size(); ++i)
        EXPECT_NE(warnings_[i].find(bad[i]), std::string::npos) << warnings_[i];
    EXPECT_EQ(queue_.DrainedAt(), 300);  // only the good file, three times
    EXPECT_EQ(log_.written.size(), 3u * 2205u);
}

TEST_F(QueueTest, ChangedFileIsDecodedAgain) {
    const std::string path = dir_ / "a.wav";
    WriteBytes(path, "not yet a sound", 15);
    queue_.EnqueueFile(path, 0);
    EXPECT_TRUE(queue_.IsDrained(0));
    Sound("a.wav", 2205);
    queue_.EnqueueFile(path, 0);
    Sound("a.wav", 4410);
    queue_.EnqueueFile(path, 0);
    EXPECT_EQ(queue_.DrainedAt(), 300);
    EXPECT_EQ(warnings_.size(), 1u);
}

TEST_F(QueueTest, OverlongPiecesAreCutWithOneWarningEach) {
    SoundSpec wanted;
    wanted.rate = 8000;
    wanted.frames = sf_count_t{8000} * (kMaxPieceMs / 1000 + 5);
    ASSERT_TRUE(WriteSound(dir_ / "long.wav", wanted));
    queue_.EnqueueFile(dir_ / "long.wav", 0);
    queue_.EnqueueSilence(INT32_MAX, 0);
    queue_.EnqueueFile(dir_ / "long.wav", 0);
    queue_.EnqueueSilence(kMaxPieceMs + 1, 0);

    EXPECT_EQ(queue_.DrainedAt(), 4 * int64_t{kMaxPieceMs});
    ASSERT_EQ(warnings_.size(), 2u);
    EXPECT_NE(warnings_[0].find("long.wav"), std::string::npos) << warnings_[0];
    EXPECT_NE(warnings_[1].find("pause"), std::string::npos) << warnings_[1];
}

TEST_F(QueueTest, FullQueueDropsWithOneWarningUntilItDrains) {
    log_.keep = false;
    const int64_t pieces_that_fit = kMaxBacklogMs / kMaxPieceMs + 1;
    for (int i = 0; i < pieces_that_fit + 5; ++i) queue_.EnqueueSilence(kMaxPieceMs, 0);
    EXPECT_EQ(queue_.DrainedAt(), pieces_that_fit * kMaxPieceMs);
    EXPECT_EQ(log_.count, static_cast<size_t>(pieces_that_fit * SilenceSamples(kMaxPieceMs)));
    EXPECT_EQ(warnings_.size(), 1u);

    // Room again as it plays; the warning comes again only after a drain.
    queue_.Advance(kMaxPieceMs);
    queue_.EnqueueSilence(kMaxPieceMs, kMaxPieceMs);
    EXPECT_EQ(queue_.DrainedAt(), (pieces_that_fit + 1) * kMaxPieceMs);
    const int64_t end = queue_.DrainedAt();
    queue_.Advance(end);
    for (int i = 0; i < pieces_that_fit + 1; ++i) queue_.EnqueueSilence(kMaxPieceMs, end);
    EXPECT_EQ(warnings_.size(), 2u);
}

// A device lost while in use: said once, tried again a second later and
// then with twice the wait each time up to 30 s, every failed attempt in
// the trace only, and said once when it is back.
TEST_F(QueueTest, LostDeviceIsTriedAgainWithAGrowingWaitAndSaidOnceEachWay) {
    RunTo(10000);
    EXPECT_EQ(queue_.Audio(), (AudioState{"fake", std::nullopt, ""}));
    log_.missing = "the device was lost";
    RunTo(10100);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0],
              "audio lost: the device was lost; trying again, nothing is heard "
              "meanwhile");
    EXPECT_EQ(queue_.Audio(), (AudioState{"fake", 10100, "the device was lost"}));

    log_.missing = "connection refused";  // what the attempts find
    RunTo(100000);
    EXPECT_EQ(log_.attempts, (std::vector<int64_t>{11100, 13100, 17100, 25100, 41100, 71100}));
    EXPECT_EQ(traced_, std::vector<std::string>(6, "no device yet: connection refused"));
    EXPECT_EQ(queue_.Audio().why, "the device was lost") << "why it went";

    log_.missing = "";
    RunTo(101000);
    EXPECT_EQ(logged_, (std::vector<std::string>{"back on fake"}));
    EXPECT_EQ(queue_.Audio(), (AudioState{"fake", std::nullopt, ""}));
    EXPECT_EQ(log_.attempts.size(), 6u) << "none once it is back";
    EXPECT_EQ(warnings_.size(), 1u);

    // Lost again: the waits start from a second again.
    log_.missing = "the device was lost";
    RunTo(110000);
    EXPECT_EQ(warnings_.size(), 2u);
    EXPECT_EQ(std::vector<int64_t>(log_.attempts.begin() + 6, log_.attempts.end()),
              (std::vector<int64_t>{102100, 104100, 108100}));
}

// An announcement that begins without a device tries it at once; its
// sounds go to the output, which holds them for that attempt. Found: they
// play and sound is back; not found: it went unheard, said in the log.
TEST_F(QueueTest, AnnouncementWithoutADeviceTriesItAtOnce) {
    const std::string a = Sound("a.wav", 2205);
    log_.missing = "no server";
    log_.attempts_take_time = true;
    RunTo(500);
    ASSERT_EQ(warnings_.size(), 1u);

    log_.now = 700;
    queue_.EnqueueFile(a, 700);
    queue_.EnqueueSilence(50, 700);
    queue_.EnqueueFile(a, 700);
    EXPECT_EQ(log_.attempts, (std::vector<int64_t>{700}));
    EXPECT_EQ(log_.count, 2u * 2205u + SilenceSamples(50)) << "written for the attempt";
    RunTo(2000);  // the attempt still under way: no other
    EXPECT_EQ(log_.attempts.size(), 1u);
    EXPECT_TRUE(logged_.empty());
    log_.trying = false;  // found none
    RunTo(2100);
    EXPECT_EQ(logged_,
              (std::vector<std::string>{"an announcement went unheard: no device (no server)"}));
    // The wait of the back-off is over too: the next attempt at once.
    EXPECT_EQ(log_.attempts, (std::vector<int64_t>{700, 2100}));

    // One under way when an announcement begins: it asks for one of its
    // own all the same, which the output makes after that one.
    log_.now = 5000;
    queue_.EnqueueFile(a, 5000);
    EXPECT_EQ(log_.attempts, (std::vector<int64_t>{700, 2100, 5000}));
    log_.missing = "";  // found one
    log_.trying = false;
    RunTo(5100);
    EXPECT_EQ(logged_.size(), 2u);
    EXPECT_EQ(logged_.back(), "back on fake");
    EXPECT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(queue_.Audio(), (AudioState{"fake", std::nullopt, ""}));
}

// Missing from the start, as OpenAudioOutput has said: not said again,
// but missing since the queue was first told the time.
TEST(QueueMissingFromTheStart, IsNotWarnedAgain) {
    OutputLog log;
    log.missing = "no server";
    std::vector<std::string> warnings;
    SoundQueue queue(std::make_unique<FakeOutput>(log),
                     [&](const std::string &text) { warnings.push_back(text); });
    queue.Advance(3000);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(queue.Audio(), (AudioState{"fake", 3000, "no server"}));
    log.now = 4000;
    queue.Advance(4000);
    EXPECT_EQ(log.attempts, (std::vector<int64_t>{4000}));
}

}  // namespace
}  // namespace handset
