#pragma once

#include "platform/compat/eagl/EAGL.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk::test {

// What the engine plug-in's engine and modules were asked, in order, from any thread. With
// contexts shown, each call also names the EAGL context current on its thread: a name the
// test gave it, else "ES<api>", or "none".
class EnginePluginCallLog {
public:
    void add(std::string call) {
        if (_showContexts) {
            call += " [" + contextName(EAGLContext::currentContext().get()) + "]";
        }
        std::lock_guard<std::mutex> guard(_mutex);
        _calls.push_back(std::move(call));
    }

    // The calls so far, which the log forgets.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(_mutex);
        return std::exchange(_calls, {});
    }

    // Set before the calls start.
    void showContexts(std::shared_ptr<EAGLContext> named, std::string name) {
        _showContexts = true;
        _named = std::move(named);
        _name = std::move(name);
    }

private:
    std::string contextName(const EAGLContext* context) const {
        if (context == nullptr) {
            return "none";
        }
        if (context == _named.get()) {
            return _name;
        }
        return "ES" + std::to_string(static_cast<unsigned>(context->getAPI()));
    }

    bool _showContexts = false;
    std::shared_ptr<EAGLContext> _named;
    std::string _name;
    std::mutex _mutex;
    std::vector<std::string> _calls;
};

}  // namespace ovrix::universal_sdk::test
