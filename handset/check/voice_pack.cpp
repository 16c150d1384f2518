/*
 * Finds the words that recordings say by scanning the pack's words file from the top on each
 * lookup, so nothing is cached and a folder without that file simply yields no word.
 */
#include "handset/check/voice_pack.h"

#include <fstream>

namespace handset {

std::optional<std::string> RecordingWord(const std::string &folder, const std::string &file_name) {
    const std::string number = file_name.substr(0, file_name.find('.'));
    if (number.empty()) return std::nullopt;
    const bool slash = !folder.empty() && folder.back() != '/';
    std::ifstream in(folder + (slash ? "/" : "") + kPackWordsName);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t tab = line.find('\t');
        // The number is compared as text over the whole field before the tab: "03.wav" finds "03",
        // not "3" or "031".
        if (tab == std::string::npos || line.compare(0, tab, number) != 0) continue;
        if (tab + 1 < line.size()) return line.substr(tab + 1);
    }
    return std::nullopt;
}

std::vector<std::string> PieceWords(const std::string &folder,
                                    const std::vector<std::string> &pieces) {
    std::vector<std::string> words;
    for (const std::string &piece : pieces) {
        // The empty string keeps words[i] in step with pieces[i].
        words.push_back(RecordingWord(folder, piece).value_or(""));
    }
    return words;
}

}  // namespace handset
