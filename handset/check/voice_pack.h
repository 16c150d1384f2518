// A voice pack as the handset sees it beyond its 32 file names: the words
// its recordings say, from the pack's file "words" (one line "NN<TAB>word"
// per recording, as the packs made in voices/ carry it).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace handset {

// The name of the words file in a sound folder.
constexpr char kPackWordsName[] = "words";

// The word the recording `file_name` ("03.wav": the number before the
// point counts) of the sound folder `folder` says; nothing when the folder
// has no words file or the file no word for that number.
std::optional<std::string> RecordingWord(const std::string &folder, const std::string &file_name);
// The words of an announcement's pieces, in order; "" where the pack has none.
std::vector<std::string> PieceWords(const std::string &folder,
                                    const std::vector<std::string> &pieces);

}  // namespace handset
