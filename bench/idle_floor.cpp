// idle_floor: does nothing but wake once a second, as the handset's event
// loop does while nothing is due. Its cost on a machine is the floor under
// the handset's idle cost there: what one wake-up a second costs at all.
// With --write it also rewrites a second's digit on its terminal each time,
// as a clock at a terminal must: the floor under a status area.
#include <poll.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char **argv) {
    bool write_digit = argc > 1 && std::strcmp(argv[1], "--write") == 0;
    char text[] =
        "\x1b"
        "7\x1b[1;1H0\x1b"
        "8";
    char &digit = text[std::strlen(text) - 3];
    for (;;) {
        poll(nullptr, 0, 1000);
        if (!write_digit) continue;
        digit = digit == '9' ? '0' : static_cast<char>(digit + 1);
        ssize_t ignored = write(STDOUT_FILENO, text, std::strlen(text));
        (void)ignored;
    }
}
