// Which folders of the voices folder are packs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handset/app/layout.h"
#include "testing/files.h"

namespace handset {
namespace {

TEST(VoicePacks, AreTheFoldersThatHoldRecordings) {
    harness::TempDir dir;
    Layout layout{dir / "zandelorix.so", dir / "voices"};
    harness::MakeDir(layout.voices);
    auto folder = [&](const std::string &name, const char *file) {
        harness::MakeDir(layout.voices + "/" + name);
        if (file) harness::WriteFile(layout.voices + "/" + name + "/" + file, "x");
    };
    folder("ru", "00.wav");
    folder("uk", "00.ogg");          // another extension is a pack too
    folder("pycache", "words.pyc");  // byte code of the pack maker: no pack
    folder("empty", nullptr);
    folder("Upper", "00.wav");  // no pack name
    harness::WriteFile(layout.voices + "/en", "a file, not a folder");
    EXPECT_EQ(VoicePacks(layout), (std::vector<std::string>{"ru", "uk"}));
    EXPECT_EQ(VoicePackDir(layout, "pycache"), "");
    EXPECT_EQ(VoicePackDir(layout, "uk"), layout.voices + "/uk");
}

}  // namespace
}  // namespace handset
