#include "sdk/runtime/resources/SecondsClock.h"

#include <chrono>

namespace ovrix::universal_sdk {

long systemSeconds() {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace ovrix::universal_sdk
