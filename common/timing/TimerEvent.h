#pragma once

#include "common/logging/Logger.h"

#include <string>

namespace ovrix::common_code {

// One recorded interval of a named timer, or an instant event.
struct TimerEvent {
    std::string name;
    CategoryTag category{};
    std::string firstAnnotation;
    std::string secondAnnotation;
    std::string thread;
    double start = 0.0;     // steady clock, nanoseconds
    double duration = 0.0;  // nanoseconds; 1.0 or 0.0 for an instant event
};

}  // namespace ovrix::common_code
