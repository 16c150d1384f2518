#pragma once

namespace zandelorix {

// Speaks the time held in h and m: four to six pieces, a pause after each.
void TalkTime();

}  // namespace zandelorix
