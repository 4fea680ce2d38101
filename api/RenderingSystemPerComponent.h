#pragma once

// The rendering system a mode keeps: made for the first component configuration that asks, handed
// out again to that one, and made anew for another (a second SDK object over the same mode, also
// one whose configuration took the address of a configuration that is gone).

#include "platform/ios/rendering/iOSComponentConfiguration.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace ovrix::ios {

template <typename System>
class RenderingSystemPerComponent {
public:
    // Empty until made.
    const std::shared_ptr<System>& system() const { return _system; }

    // nil for a nil configuration; otherwise the kept system, or `create(*configuration)`'s.
    template <typename Create>
    std::shared_ptr<System> systemFor(iOSComponentConfiguration* configuration, Create&& create) {
        if (configuration == nullptr) {
            return nullptr;
        }
        if (!_system || _configuration != configuration->identity()) {
            _system = std::forward<Create>(create)(*configuration);
            _configuration = configuration->identity();
        }
        return _system;
    }

private:
    std::shared_ptr<System> _system;
    // The identity of the configuration the system was made for; 0 before.
    std::uint64_t _configuration = 0;
};

}  // namespace ovrix::ios
