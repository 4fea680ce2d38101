#pragma once

#include "common/core/Size.h"

namespace keldra {

// Width and height in pixels of an image or a target.
using Size = ovrix::sdk::Size<int>;

}  // namespace keldra
