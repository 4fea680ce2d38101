#include "platform/compat/quartzcore/CABase.h"

#include <chrono>

// The steady clock is monotonic, so successive values never go back.
double CACurrentMediaTime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
