// idle_floor: does nothing but wake once a second, as the handset's event
// loop does while nothing is due. Its cost on a machine is the floor under
// the handset's idle cost there: what one wake-up a second costs at all.
#include <poll.h>

int main() {
    for (;;) poll(nullptr, 0, 1000);
}
