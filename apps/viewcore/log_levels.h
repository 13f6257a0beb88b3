// The colours a log reader expects of its levels: highlight records for FATAL, ERROR, WARN,
// INFO, DEBUG and TRACE and their usual spellings, as whole words, which the viewer starts with
// until the user changes or removes them in the highlight editor.
#pragma once

#include <vector>

#include "host_values.h"

namespace lp {

std::vector<Highlight> LevelHighlights();

} // namespace lp
