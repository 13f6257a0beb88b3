// Counting the calls of the network services, and failing one on purpose (the calling-program
// API: w16ServiceCalls, w16FailService).
#pragma once

#include <cstdint>

namespace w16 {

// Counts a call; true with `status` set when the call is to fail on purpose.
bool CountCall(const char* module, uint16_t ordinal, uint16_t* status);

} // namespace w16
