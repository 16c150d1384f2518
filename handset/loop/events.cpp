/*
 * Puts an event, and what became of a key, into the short texts shown to people, worded much like
 * the script lines that give such events.
 */
#include "handset/loop/events.h"

#include "handset/services/key_names.h"

namespace handset {

std::string HandsetEvent::Describe() const {
    std::string why = reason.empty() ? "" : " (" + reason + ")";
    switch (kind) {
        case Key: return "key " + DescribeKey(key) + " " + DescribeMode(mode);
        case Silent: return std::string("silent ") + (on ? "on" : "off") + why;
        case Camera: return std::string("camera ") + (on ? "on" : "off") + why;
        case Quit: return "quit";
        case Reload: return "reload";
    }
    // Reached only when kind holds a value outside the enum.
    return "?";
}

std::string DescribeOutcome(KeyOutcome outcome) {
    switch (outcome) {
        case KeyOutcome::Consumed: return "consumed (-1)";
        case KeyOutcome::PassedOn: return "passed on (0)";
        case KeyOutcome::NoHook: return "no hook";
    }
    return "";
}

}  // namespace handset
