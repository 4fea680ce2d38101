#pragma once

#include <string>

namespace keldra {

// The engine's name of the instant target; each unit that includes this holds its own copy.
const std::string INSTANT_TARGET_NAME = "instant";

}  // namespace keldra
