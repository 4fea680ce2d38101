#pragma once

#include <functional>

namespace ovrix::universal_sdk {

// The resource system's time source: whole seconds since the epoch. Cache ages, completion
// times and the block after a failure are all read from one such clock, so a test can set it.
using SecondsClock = std::function<long()>;

// The system clock in whole seconds since the epoch.
long systemSeconds();

}  // namespace ovrix::universal_sdk
