// Whether the camera application is the one in front.
#include "test_support.h"

using namespace zandelorix;

namespace {

class CameraTest : public ModuleTest {
protected:
    // The fake turns the list into records only inside PressKey, so that call must come before
    // CheckBook. With no hook set it records nothing, which leaves the log to CheckBook alone.
    static int32_t Check(std::vector<fake::App> apps) {
        fake::platform().apps = std::move(apps);
        fake::ClearCalls();
        fake::PressKey(-12345, -12345);  // builds the records; no hook yet
        return CheckBook("CameraBook");
    }
};

// The numbers are item counts, one per book, and a book with 0 items is not active. The last
// application settles the answer: an active CameraBook followed by Idle with {0} still gives 0.
TEST_F(CameraTest, LastApplicationWithActiveBookDecides) {
    struct Case {
        const char *name;
        std::vector<fake::App> apps;
        int32_t expected;
    };
    const Case cases[] = {
        {"no applications", {}, 0},
        {"camera last, active", {{"CameraBook", {3}}}, 1},
        {"camera last, no books", {{"Idle", {1}}, {"CameraBook", {}}}, 0},
        {"camera last, idle books only", {{"Idle", {1}}, {"CameraBook", {0, 0}}}, 0},
        {"camera last overrules earlier",
         {{"Idle", {1}}, {"Other", {2}}, {"CameraBook", {0, 4}}},
         1},
        {"camera earlier, other last active", {{"CameraBook", {1}}, {"Idle", {1}}}, 0},
        {"camera earlier, last inactive", {{"CameraBook", {1}}, {"Idle", {0}}}, 0},
        {"no active book anywhere", {{"CameraBook", {0}}, {"Idle", {0}}}, 0},
        {"name only begins so", {{"CameraBookX", {1}}}, 0},
        {"name only contains it", {{"MyCameraBook", {1}}}, 0},
        {"name is a prefix", {{"Camera", {1}}}, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Check(c.apps), c.expected) << c.name;
    }
}

// The walk does not stop at a match. Five books give five ListItem calls, but only the four with
// items have their name converted and compared; Idle's second book, with 0, is skipped.
TEST_F(CameraTest, WalksEveryBookAndComparesOncePerActiveBook) {
    Check({{"Idle", {1, 0, 2}}, {"CameraBook", {5, 6}}});
    EXPECT_EQ(fake::platform().calls,
              (Calls{"AppCount() -> 2", "AppAt(0)", "ListItem(0)", "TextFromWide(\"Idle\", 40)",
                     "TextCompare(\"Idle\", \"CameraBook\")", "ListItem(1)", "ListItem(2)",
                     "TextFromWide(\"Idle\", 40)", "TextCompare(\"Idle\", \"CameraBook\")",
                     "AppAt(1)", "ListItem(0)", "TextFromWide(\"CameraBook\", 40)",
                     "TextCompare(\"CameraBook\", \"CameraBook\")", "ListItem(1)",
                     "TextFromWide(\"CameraBook\", 40)",
                     "TextCompare(\"CameraBook\", \"CameraBook\")"}));
}

// The bound of 40 includes the terminating zero, so 39 of the 60 characters reach the comparison.
TEST_F(CameraTest, LongNameIsBoundedToFortyBytes) {
    EXPECT_EQ(Check({{std::string(60, 'n'), {1}}}), 0);
    EXPECT_EQ(fake::CallsStartingWith("TextCompare")[0],
              "TextCompare(\"" + std::string(39, 'n') + "\", \"CameraBook\")");
}

// The applications would pass the check, so the switch alone must prevent it. CanPlay is already 0
// after Reset; the missing AppCount call is what shows that no walk took place.
TEST_F(CameraTest, SwitchOtherThanOneLeavesCanPlayZero) {
    for (int32_t value : {0, 2, -1}) {
        fake::Reset();
        fake::platform().apps = {{"CameraBook", {1}}};
        fake::PressKey(0, 0);
        resident.CheckCameraBook = value;
        RefreshCameraHold();
        EXPECT_EQ(resident.CanPlay, 0) << value;
        EXPECT_TRUE(fake::CallsStartingWith("AppCount").empty());
    }
}

}  // namespace
