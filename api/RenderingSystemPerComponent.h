#pragma once

// The rendering system a mode keeps: made for the first component configuration that asks, handed
// out again to that one, and made anew for another (a second SDK object over the same mode).

#include <memory>
#include <utility>

namespace ovrix::ios {

class iOSComponentConfiguration;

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
        if (!_system || _configuration != configuration) {
            _system = std::forward<Create>(create)(*configuration);
            _configuration = configuration;
        }
        return _system;
    }

private:
    std::shared_ptr<System> _system;
    // Compared, never dereferenced.
    const iOSComponentConfiguration* _configuration = nullptr;
};

}  // namespace ovrix::ios
