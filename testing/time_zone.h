// A time zone for the life of a test: TZ set, and put back as it was.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace harness {

class TimeZoneForTest {
public:
    explicit TimeZoneForTest(const char *tz) {
        if (const char *old = std::getenv("TZ")) old_ = old;
        Set(tz);
    }
    ~TimeZoneForTest() {
        if (old_) {
            Set(old_->c_str());
        } else {
            unsetenv("TZ");
            tzset();
        }
    }
    TimeZoneForTest(const TimeZoneForTest &) = delete;
    TimeZoneForTest &operator=(const TimeZoneForTest &) = delete;

    // Another zone from now on, as when the machine's is changed.
    static void Set(const char *tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    std::optional<std::string> old_;
};

}  // namespace harness
