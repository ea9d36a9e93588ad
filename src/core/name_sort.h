// SPDX-License-Identifier: MIT
// The fast sort of a fill: puts a million names in the order of the
// reference comparison (CompareNames in name_order.h) in O(N log N), with
// each name's collation key computed once and kept short.
#pragma once

#include <span>

#include "core/name_blocks.h"

namespace qm {

// Reorders the spans so that the names they point at stand in name order,
// the same order as CompareNames gives (names that compare equal end up
// next to each other, in no defined order among themselves). Each name's
// collation key is computed once; the whole sort is O(N log N) and keeps
// only short key prefixes, so its memory stays small for a million names.
void SortNames(const char* arena, std::span<NameSpan> names);

}  // namespace qm
