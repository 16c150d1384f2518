// A simulated week on the handset: AutoPlayTime 15, silent mode and the
// camera toggled by a script at known times. Exactly the announcements the
// schedule and the hold-backs give, each with its pieces, none elsewhere;
// no allocation after start-up; the handset's memory flat from day 2 to
// day 7.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "testing/announcements.h"
#include "testing/handset_runner.h"

namespace reliability {
using namespace harness;
namespace {

constexpr int64_t kMinute = 60 * 1000;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
constexpr int kDays = 7;

// The handset starts two seconds before midnight of day 0 and runs seven
// days, so it announces from 00:00 of day 1 to 23:45 of day 7.
constexpr int64_t kStart = kDay - 2000;

struct Toggle {
    int64_t at;   // handset time: day * kDay + time of day
    bool camera;  // else silent mode
    bool on;
};

// Different hold-backs each day, some right at a quarter: a change at
// hh:mm:00.000 or .499 comes before that second's tick at .500, one at .600
// after it. Held back: 7 quarters each morning (silent), 0, 1, 2, 2, 3, 4, 4
// around noon (camera), and 6 on the evenings of even days (camera, then
// silent) -- 83 of the week's 672.
std::vector<Toggle> WeekOfToggles() {
    std::vector<Toggle> toggles;
    for (int day = 1; day <= kDays; ++day) {
        int64_t base = day * kDay;
        toggles.push_back({base + (1 + day % 3) * kHour + 7 * kMinute + 13000, false, true});
        toggles.push_back({base + (3 + day % 3) * kHour, false, false});
        toggles.push_back({base + 12 * kHour + 15 * kMinute + 600, true, true});
        toggles.push_back({base + 12 * kHour + (20 + 10 * day) * kMinute, true, false});
        if (day % 2 == 0) {  // camera and silent overlapping
            toggles.push_back({base + 18 * kHour, true, true});
            toggles.push_back({base + 18 * kHour + 20 * kMinute, false, true});
            toggles.push_back({base + 19 * kHour, true, false});
            toggles.push_back({base + 19 * kHour + 30 * kMinute + 499, false, false});
        }
    }
    return toggles;
}

std::string ScriptOf(const std::vector<Toggle> &toggles) {
    std::string script = "# a week of hold-backs\n";
    for (const Toggle &t : toggles) {
        script += ClockText(t.at % kDay) + (t.camera ? " camera " : " silent ") +
                  (t.on ? "on" : "off") + "\n";
    }
    return script;
}

struct Announcement {
    int day;
    std::string time;  // "HH:MM:SS.mmm"
    std::vector<std::string> files;
    bool operator==(const Announcement &o) const {
        return day == o.day && time == o.time && files == o.files;
    }
};

std::ostream &operator<<(std::ostream &out, const Announcement &a) {
    out << "day " << a.day << " " << a.time;
    for (const std::string &f : a.files) out << " " << f;
    return out;
}

// Every quarter's tick at hh:mm:00.500, unless silent mode or the camera
// is on at that moment.
std::vector<Announcement> ExpectedWeek(const std::vector<Toggle> &toggles) {
    std::vector<Announcement> expected;
    bool silent = false, camera = false;
    size_t next = 0;
    for (int64_t tick = kDay + 500; tick < kStart + kDays * kDay; tick += 15 * kMinute) {
        for (; next < toggles.size() && toggles[next].at <= tick; ++next) {
            (toggles[next].camera ? camera : silent) = toggles[next].on;
        }
        if (silent || camera) continue;
        int64_t of_day = tick % kDay;
        expected.push_back({static_cast<int>(tick / kDay), ClockText(of_day),
                            ExpectedFiles(static_cast<int>(of_day / kHour),
                                          static_cast<int>(of_day / kMinute % 60))});
    }
    return expected;
}

std::vector<std::string> Words(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The pieces the soak expects, against the times written out by hand that
// the module's own tests play too.
TEST(ExpectedPiecesTest, FollowsTheGrammarOfTheRecordings) {
    for (const AnnouncementCase &c : kAnnouncementCases) {
        EXPECT_EQ(ExpectedPieces(c.hour, c.minute), c.pieces) << c.hour << ":" << c.minute;
    }
}

TEST(SoakTest, SevenSimulatedDaysAnnounceExactlyTheScheduleWithFlatMemory) {
    TempDir dir;
    MakeSoundFolder(dir / "sounds");
    WriteFile(dir / "Zandelorix.ini",
              "[PlayKey] STAR\n[PlayKeyMode] SHORT_PRESS\n"
              "[ExitKey] DIEZ\n[ExitKeyMode] LONG_PRESS\n"
              "[SoundPath] sounds\n[SoundsExtention] wav\n"
              "[AutoPlayTime] 15\n[DelayTime] 120\n"
              "[CheckNoSoundAutoPlay] on\n[CheckNoSound] on\n[CheckCameraBook] on\n");
    std::vector<Toggle> toggles = WeekOfToggles();
    WriteFile(dir / "week.script", ScriptOf(toggles));

    // Under AddressSanitizer freed blocks wait in a quarantine, which would
    // be measured instead of the handset; a build without it ignores this.
    SpawnOptions no_quarantine;
    no_quarantine.env = {"ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0"};
    HandsetProcess handset({"--virtual", "--clock", ClockText(kStart).substr(0, 8), "--for", "7d",
                            "--config-dir", dir.path(), "--script", dir / "week.script", "--audio",
                            "null", "--trace=/dev/stdout"},
                           no_quarantine);

    std::vector<Announcement> announced;
    std::vector<std::string> warnings, late_allocations;
    std::map<int, int64_t> resident_kib;  // by day, at its first line
    int day = 0;
    int64_t previous = -1, main_at = -1;
    size_t plays = 0, plays_announced = 0, ticks = 0;
    std::string line;
    while (handset.ReadLine(line)) {
        auto parsed = ParseTraceLine(line);
        if (!parsed) continue;
        const std::string &text = parsed->text;
        if (parsed->time_of_day_ms < previous) {
            ++day;
            // The handset writes ahead of us by at most a pipe's worth.
            resident_kib[day] = ResidentKiB(handset.pid());
        }
        previous = parsed->time_of_day_ms;
        int64_t at = day * kDay + parsed->time_of_day_ms;
        if (text == "call main") main_at = at;
        if (text.rfind("0x128 TimerRestart", 0) == 0) ++ticks;
        if (text.rfind("0x1b2 PlaySound(", 0) == 0) ++plays;
        if (text.rfind("warning:", 0) == 0) warnings.push_back(line);
        if ((text.rfind("0x103 MemAlloc", 0) == 0 || text.rfind("0x175 ConfigLookup", 0) == 0) &&
            at != main_at) {
            late_allocations.push_back(line);
        }
        if (text.rfind("announce ", 0) == 0) {
            std::vector<std::string> files = Words(text.substr(9));
            plays_announced += files.size();
            announced.push_back({day, ClockText(parsed->time_of_day_ms), files});
        }
    }
    RunResult result = handset.Wait();
    ASSERT_EQ(result.exit_code, 0) << "signal " << result.signal;

    std::vector<Announcement> expected = ExpectedWeek(toggles);
    EXPECT_EQ(expected.size(), 7u * 96u - 83u) << "the script holds back 83 quarters";
    EXPECT_EQ(announced, expected);
    EXPECT_EQ(plays, plays_announced) << "every PlaySound belongs to an announcement";
    EXPECT_EQ(ticks, static_cast<size_t>(kDays * kDay / 1000 - 1)) << "one tick a second";
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_TRUE(late_allocations.empty())
        << "allocated after start-up: " << late_allocations.front();
    ASSERT_EQ(day, kDays) << "the trace covers the week";
    ASSERT_GT(resident_kib[2], 0);
    RecordProperty("resident_kib_day2", std::to_string(resident_kib[2]));
    RecordProperty("resident_kib_day7", std::to_string(resident_kib[7]));
    EXPECT_LE(resident_kib[7] - resident_kib[2], 256)
        << "resident memory grew from " << resident_kib[2] << " KiB on day 2 to " << resident_kib[7]
        << " KiB on day 7";
}

}  // namespace
}  // namespace reliability
