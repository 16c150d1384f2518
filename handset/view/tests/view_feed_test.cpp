// The view as the loop keeps it: the module built for the host runs on a
// virtual clock with events of a script, and a listener records what it
// is told at each wake. An idle second tells the clock alone; a key, an
// announcement piece by piece, silent mode, the volume and the unload each
// tell their own parts.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "handset/backends/native/native_loader.h"
#include "handset/loop/event_loop.h"
#include "handset/services/clock.h"
#include "handset/services/key_names.h"
#include "handset/view/view_feed.h"
#include "testing/files.h"

namespace handset {
namespace {

using namespace view_part;

int64_t At(const char *clock) { return *ParseClockTime(clock, true); }
int32_t Code(const char *name) { return *KeyValueByName(name); }

const char kConfig[] =
    "[PlayKey] STAR\n[PlayKeyMode] SHORT_PRESS\n[ExitKey] DIEZ\n[ExitKeyMode] LONG_PRESS\n"
    "[SoundPath] sounds\n[SoundsExtention] wav\n[AutoPlayTime] 15\n[DelayTime] 100\n"
    "[CheckNoSoundAutoPlay] on\n[CheckNoSound] on\n[CheckCameraBook] on\n";

struct Told {
    unsigned parts;
    HandsetView view;
};

class Recorder : public ViewListener {
public:
    void OnViewChanged(const HandsetView &view, unsigned parts) override {
        told.push_back({parts, view});
    }
    // What was told at or after `ms` that touched `part`.
    std::vector<Told> Touching(unsigned part, int64_t from_ms = 0) const {
        std::vector<Told> found;
        for (const Told &t : told) {
            if ((t.parts & part) != 0 && t.view.now_ms >= from_ms) found.push_back(t);
        }
        return found;
    }
    std::vector<Told> told;
};

// The modes' own account, as the resident clock's modes give it: `why`
// for silent mode once the handset is in it.
class SourcesReport : public ModeReport {
public:
    ModeView SilentView() const override {
        return handset && handset->Silent() ? ModeView{true, why} : ModeView{};
    }
    ModeView CameraView() const override { return {}; }
    std::optional<std::string> QuietHoursText() const override { return "23:00-07:00"; }
    const Handset *handset = nullptr;
    std::string why;
};

class ViewFeedTest : public ::testing::Test {
protected:
    ViewFeedTest() {
        harness::MakeSoundFolder(dir_ / "sounds", "wav", 200);
        harness::WriteFile(dir_ / "sounds/words", "10\tten\n80\thours\n40\tforty\n");
        harness::WriteFile(dir_ / "Zandelorix.ini", kConfig);
    }

    // Runs the module from `start` until `until` with `events`, the feed
    // and the recorder on the loop.
    LoopOutcome Run(const char *start, const std::vector<HandsetEvent> &events, const char *until,
                    const ModeReport *report = nullptr) {
        clock_ = std::make_unique<HandsetClock>(At(start), true);
        sounds_ = std::make_unique<SoundQueue>(OpenAudioOutput("null", nullptr, error_), nullptr);
        handset_ = std::make_unique<Handset>(*clock_, trace_, *sounds_,
                                             HandsetSettings{dir_.path(), false, false}, nullptr);
        if (on_handset_) on_handset_(*handset_);
        module_ = NativeModule::Load(MODULE_PATH, *handset_, error_);
        EXPECT_NE(module_, nullptr) << error_;
        if (!module_) return LoopOutcome::Stopped;
        loop_ = std::make_unique<EventLoop>(*handset_, *clock_, *module_, trace_);
        feed_ = std::make_unique<ViewFeed>(*handset_, *clock_, kConfig, module_->Name());
        feed_->SetModeReport(report);
        feed_->Attach(*loop_);
        feed_->AddListener(&recorder_);
        loop_->AddEvents(events);
        loop_->StopAt(At(until));
        return loop_->Run();
    }

    static HandsetEvent Key(const char *at, const char *key, const char *mode) {
        HandsetEvent e;
        e.at_ms = At(at);
        e.key = Code(key);
        e.mode = Code(mode);
        return e;
    }
    static HandsetEvent Silent(const char *at, bool on, const std::string &reason = "") {
        HandsetEvent e;
        e.kind = HandsetEvent::Silent;
        e.at_ms = At(at);
        e.on = on;
        e.reason = reason;
        return e;
    }

    harness::TempDir dir_;
    std::string error_;
    Trace trace_{nullptr};
    std::unique_ptr<HandsetClock> clock_;
    std::unique_ptr<SoundQueue> sounds_;
    std::unique_ptr<Handset> handset_;
    std::unique_ptr<ModuleBackend> module_;
    std::unique_ptr<EventLoop> loop_;
    std::unique_ptr<ViewFeed> feed_;
    Recorder recorder_;
    std::function<void(const Handset &)> on_handset_;
};

// A front end that redraws what it is told redraws the clock alone while
// nothing happens: one second after the other, nothing told twice.
TEST_F(ViewFeedTest, AnIdleSecondTellsTheClockAlone) {
    Run("10:46:00", {}, "10:46:10");
    const std::vector<Told> &told = recorder_.told;
    ASSERT_EQ(told.size(), 10u);  // main at 10:46:00.500, then a tick a second
    EXPECT_EQ(told[0].parts, kAll);
    const HandsetView &first = told[0].view;
    EXPECT_EQ(first.module, ModuleState::Resident);
    EXPECT_EQ(first.module_name, "Zandelorix v0,6,1");
    EXPECT_EQ(first.next_ms, At("11:00:00"));
    EXPECT_EQ(first.schedule, "every 15 minutes");
    EXPECT_EQ(first.held_back, "");
    EXPECT_EQ(first.volume, kMaxVolume);
    for (size_t i = 1; i < told.size(); ++i) {
        EXPECT_EQ(told[i].parts, kClock) << ClockSeconds(told[i].view.now_ms);
        EXPECT_EQ(told[i].view.now_ms, told[i - 1].view.now_ms + kMsPerSecond);
    }
}

// The key, then each piece as it begins (a pause keeps the piece before
// marked and tells nothing), then the end of the announcement.
TEST_F(ViewFeedTest, AKeyAndItsAnnouncementPieceByPiece) {
    Run("10:46:00", {Key("10:46:02", "STAR", "SHORT_PRESS")}, "10:46:05");
    std::vector<Told> keys = recorder_.Touching(kKeys, At("10:46:01"));
    ASSERT_EQ(keys.size(), 1u);
    const HandsetView &pressed = keys[0].view;
    EXPECT_EQ(pressed.now_ms, At("10:46:02"));
    ASSERT_EQ(pressed.keys.size(), 1u);
    EXPECT_EQ(KeyEventText(pressed.keys[0].key, pressed.keys[0].mode), "STAR SHORT_PRESS");
    EXPECT_EQ(pressed.keys[0].outcome, KeyOutcome::Consumed);
    EXPECT_EQ(pressed.pieces,
              (std::vector<std::string>{"10.wav", "80.wav", "40.wav", "06.wav", "90.wav"}));
    EXPECT_EQ(pressed.words, (std::vector<std::string>{"ten", "hours", "forty", "", ""}));
    EXPECT_EQ(pressed.Shown(3), "06.wav");
    EXPECT_EQ(pressed.said_at_ms, At("10:46:02"));

    struct Step {
        const char *at;
        int playing;
        bool sounding;
    };
    // 200 ms a piece, 100 ms after each.
    const Step steps[] = {{"10:46:02.000", 0, true}, {"10:46:02.300", 1, true},
                          {"10:46:02.600", 2, true}, {"10:46:02.900", 3, true},
                          {"10:46:03.200", 4, true}, {"10:46:03.500", -1, false}};
    std::vector<Told> speech = recorder_.Touching(kSpeech, At("10:46:02"));
    ASSERT_EQ(speech.size(), std::size(steps));
    for (size_t i = 0; i < speech.size(); ++i) {
        EXPECT_EQ(ClockSeconds(speech[i].view.now_ms) +
                      FormatClock(speech[i].view.now_ms).substr(8),
                  steps[i].at);
        EXPECT_EQ(speech[i].view.playing, steps[i].playing) << steps[i].at;
        EXPECT_EQ(speech[i].view.sounding, steps[i].sounding) << steps[i].at;
    }
    EXPECT_EQ(speech.back().view.announcements, 1);
}

// Silent mode by hand holds the schedule back; the volume keys the module
// passes on turn the volume down.
TEST_F(ViewFeedTest, SilentModeAndTheVolume) {
    Run("10:46:00",
        {Silent("10:46:02", true), Key("10:46:03", "VOL_DOWN", "SHORT_PRESS"),
         Silent("10:46:04", false, "quiet hours")},
        "10:46:05");
    std::vector<Told> modes = recorder_.Touching(kModes, At("10:46:01"));
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].view.silent, (ModeView{true, "by hand"}));
    EXPECT_NE(modes[0].parts & kNext, 0u);
    EXPECT_EQ(modes[0].view.held_back, "held back: silent mode");
    EXPECT_EQ(modes[1].view.silent, (ModeView{false, "quiet hours"}));
    EXPECT_EQ(modes[1].view.held_back, "");
    std::vector<Told> volume = recorder_.Touching(kVolume, At("10:46:01"));
    ASSERT_EQ(volume.size(), 1u);
    EXPECT_EQ(volume[0].view.volume, kMaxVolume - 1);
    EXPECT_EQ(volume[0].view.keys.front().outcome, KeyOutcome::PassedOn);
}

// With the modes' own account the view says every source that holds a
// mode, read once the wake is over.
TEST_F(ViewFeedTest, TheModesOwnAccountNamesEverySource) {
    SourcesReport report;
    report.why = "quiet hours, do-not-disturb";
    on_handset_ = [&report](const Handset &handset) { report.handset = &handset; };
    Run("10:46:00", {Silent("10:46:02", true, "quiet hours")}, "10:46:03", &report);
    EXPECT_EQ(recorder_.told[0].view.quiet_hours, "23:00-07:00");
    EXPECT_EQ(recorder_.told[0].view.silent, ModeView{});
    std::vector<Told> modes = recorder_.Touching(kModes, At("10:46:01"));
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].view.silent, (ModeView{true, "quiet hours, do-not-disturb"}));
}

// The exit combination: the loop ends with the module, and what it left
// on and left behind is told by the update after the run.
TEST_F(ViewFeedTest, TheUnloadSaysOnWhatAndWhatWasLeftBehind) {
    EXPECT_EQ(Run("10:46:00",
                  {Key("10:46:02", "DIEZ", "SHORT_PRESS"),
                   Key("10:46:02.600", "DIEZ", "LONG_PRESS")},
                  "10:46:05"),
              LoopOutcome::Unloaded);
    size_t before = recorder_.told.size();
    feed_->Update(clock_->Now());
    ASSERT_EQ(recorder_.told.size(), before + 1);
    const Told &last = recorder_.told.back();
    EXPECT_NE(last.parts & kModule, 0u);
    EXPECT_NE(last.parts & kNext, 0u);
    EXPECT_EQ(last.view.module, ModuleState::Unloaded);
    EXPECT_EQ(last.view.unloaded_ms, At("10:46:02.600"));
    EXPECT_EQ(last.view.left_on, "DIEZ LONG_PRESS");
    EXPECT_EQ(last.view.left_behind, "nothing left behind");
    EXPECT_EQ(last.view.next_ms, std::nullopt);
    EXPECT_EQ(last.view.keys.size(), 2u);
}

// A toggle starts from what was last asked, so that two before the first
// is delivered turn the mode on and off again.
TEST_F(ViewFeedTest, TogglesStartFromWhatWasLastAsked) {
    Run("10:46:00", {Silent("10:46:01", true)}, "10:46:02");
    EXPECT_FALSE(feed_->Toggle(HandsetEvent::Silent, 0).on);
    EXPECT_TRUE(feed_->Toggle(HandsetEvent::Silent, 0).on);
    EXPECT_TRUE(feed_->Toggle(HandsetEvent::Camera, 0).on);
    EXPECT_FALSE(feed_->Toggle(HandsetEvent::Camera, 0).on);
}

TEST(HandsetView, OutcomesInAUsersWordsWithTheHooksCode) {
    EXPECT_STREQ(OutcomeWords(KeyOutcome::Consumed), "the clock took it");
    EXPECT_STREQ(OutcomeCode(KeyOutcome::Consumed), "-1");
    EXPECT_STREQ(OutcomeWords(KeyOutcome::PassedOn), "the clock let it pass");
    EXPECT_STREQ(OutcomeCode(KeyOutcome::PassedOn), "0");
    EXPECT_STREQ(OutcomeWords(KeyOutcome::NoHook), "no clock listens");
    EXPECT_STREQ(OutcomeCode(KeyOutcome::NoHook), "");
    EXPECT_EQ(KeyEventText(0x777, 0x999), "0x777 0x999");
    EXPECT_EQ(ModeText({true, "quiet hours"}, "on", "off"), "on (quiet hours)");
    EXPECT_EQ(ModeText({false, ""}, "open", "closed"), "closed");
    for (const char *clock : {"00:00:00", "09:05:07", "23:59:59"}) {
        EXPECT_EQ(ClockSeconds(At(clock) + 999), clock);
        EXPECT_EQ(ClockSeconds(At(clock) + kMsPerDay), clock) << "the next day";
    }
}

}  // namespace
}  // namespace handset
