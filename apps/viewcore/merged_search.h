// Searches of a merge made in its sources apart: each source is scanned as a file is, at the
// speed of a plain scan, and the lines found are then ordered as the merge orders their records.
// A merge's bytes are made a record at a time, far slower than a file is read, so they are
// never scanned.
#pragma once

#include <memory>

#include "source.h"
#include "text_search.h"

namespace lp {

// The first (backward: the last) matching line of a range of a merge, from its sources (nothing
// for any other source).
FileSearch::Elsewhere FoundInSources(std::shared_ptr<const Source> source,
                                     std::shared_ptr<const Matcher> matcher);

} // namespace lp
