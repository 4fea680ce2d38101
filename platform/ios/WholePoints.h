#pragma once

// The one conversion of a view's, surface's or rectangle's extent (points or pixels, a double)
// to int in this layer and the public API: converting a double that is no number or lies beyond
// int is undefined, so each such extent is checked here first.

#include <optional>

namespace ovrix::ios {

// `extent` truncated toward zero; none when it is no number or its whole part lies beyond int.
std::optional<int> wholePoints(double extent);

}  // namespace ovrix::ios
