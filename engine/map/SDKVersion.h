#pragma once

#include <cstdint>

namespace keldra {

// The SDK edition a tracking module hands through the resource loader to the dataset readers.
// Readers only ask whether it is 0 (the plain edition) or anything else, so the type names no
// values; callers write SDKVersion{0} or SDKVersion{1}.
enum class SDKVersion : std::int32_t {};

} // namespace keldra
