#include "handset/loop/events.h"

#include "handset/services/key_names.h"

namespace handset {

std::string HandsetEvent::Describe() const {
    switch (kind) {
        case Key: return "key " + DescribeKey(key) + " " + DescribeMode(mode);
        case Silent: return std::string("silent ") + (on ? "on" : "off");
        case Camera: return std::string("camera ") + (on ? "on" : "off");
        case Quit: return "quit";
    }
    return "?";
}

}  // namespace handset
