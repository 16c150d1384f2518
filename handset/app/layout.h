// Where the program finds its module and its voice packs: relative to its
// own executable, so any prefix works and a moved one still does.
//
//   build tree   build/handset         build/zandelorix.so
//                                      build/voices/<pack>/
//   installed    P/bin/zandelorix      P/lib/zandelorix/zandelorix.so
//                                      P/share/zandelorix/voices/<pack>/
#pragma once

#include <string>
#include <vector>

namespace handset {

struct Layout {
    std::string module;  // the native module
    std::string voices;  // the folder of the voice packs
};

// The folder a path lies in: "." for a bare name.
std::string FolderOf(const std::string &path);

// For the program at `program` (an absolute path).
Layout LayoutOf(const std::string &program);
// For this program, from /proc/self/exe.
Layout FindLayout();
std::string ProgramPath();

// The voice pack folder of `pack`, or "" when `pack` is no pack's name
// (a letter, then letters, digits and '-') or no such folder is there.
std::string VoicePackDir(const Layout &layout, const std::string &pack);
// The names of the packs there, sorted.
std::vector<std::string> VoicePacks(const Layout &layout);
// "no voice pack "xx" in FOLDER (there are: en ru uk)".
std::string NoVoicePackText(const Layout &layout, const std::string &pack);

// The pack of this layout that stands in for `folder`, the folder of a
// voice pack that is gone (.../voices/NAME, no longer there, as after the
// install it was in was moved): this layout's pack NAME; "" when `folder`
// is there, names no pack or this layout has none of that name.
std::string PackInPlaceOf(const Layout &layout, const std::string &folder);
// The name of the pack in `folder` (.../voices/NAME), or "".
std::string PackNameOf(std::string folder);

}  // namespace handset
