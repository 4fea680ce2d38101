#pragma once

// The rendering plug-in modules a rendering system draws after the camera image, one entry per
// module, visited in the order they were added: a draw order taken from addresses would change
// from run to run when two modules draw over each other. Adding, removing and the render pass take the set's
// lock, so a module added or removed from another thread never meets a pass half-way, and once a
// removal returns the module is not called again. A module must not add or remove modules from
// inside its own startRender or endRender.

#include <algorithm>
#include <mutex>
#include <vector>

namespace ovrix::apple {

template <typename Module>
class RenderingPluginModuleSet {
public:
    // Nothing when the module is present already (or null).
    void add(Module* module) {
        if (module == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        if (std::find(_modules.begin(), _modules.end(), module) == _modules.end()) {
            _modules.push_back(module);
        }
    }
    // Nothing when the module is absent.
    void remove(Module* module) {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = std::find(_modules.begin(), _modules.end(), module);
        if (found != _modules.end()) {
            _modules.erase(found);
        }
    }
    // `start` on every module, then `end` on every one, in the same order.
    template <typename Start, typename End>
    void renderPass(Start&& start, End&& end) {
        std::lock_guard<std::mutex> lock(_mutex);
        for (Module* module : _modules) {
            start(*module);
        }
        for (Module* module : _modules) {
            end(*module);
        }
    }
    bool contains(Module* module) const {
        std::lock_guard<std::mutex> lock(_mutex);
        return std::find(_modules.begin(), _modules.end(), module) != _modules.end();
    }

private:
    mutable std::mutex _mutex;
    std::vector<Module*> _modules;
};

}  // namespace ovrix::apple
