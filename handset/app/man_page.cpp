// handset-man-page TEMPLATE OUTPUT: zandelorix(1) from its template, the
// line @ZX_OPTIONS@ replaced by the OPTIONS the table of options makes.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "handset/app/option_table.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: handset-man-page TEMPLATE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    std::string page = text.str();
    const std::string marker = "@ZX_OPTIONS@\n";
    // The marker includes its line break, so the whole line goes and OptionsManual, whose text
    // ends each line itself, takes its place.
    size_t at = page.find(marker);
    // The npos test has to come before the second search, because npos + 1 wraps round to 0.
    if (!in || at == std::string::npos || page.find(marker, at + 1) != std::string::npos) {
        std::fprintf(stderr,
                     "handset-man-page: %s: cannot be read, or has no line %s"
                     "or more than one\n",
                     argv[1], marker.c_str());
        return 1;
    }
    page.replace(at, marker.size(), handset::OptionsManual());
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << page;
    // Closing flushes what is still buffered, so a full disk shows in the test below.
    out.close();
    if (!out) {
        std::fprintf(stderr, "handset-man-page: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
