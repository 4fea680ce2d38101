#pragma once

#include "sdk/runtime/support/ObservationHandlerCallBehaviour.h"

#include <functional>
#include <unordered_map>
#include <utility>

namespace ovrix::common_code {

// A value with change handlers registered under ids that the registering party chooses (as a
// rule its own address, so one object has one handler per parameter). Every set notifies,
// also with an unchanged value; handlers run synchronously on the setting thread, in no
// particular order. No lock: a parameter is used from one thread, or its owner guards it.
template <typename T>
class ObservableParameter {
public:
    using Handler = std::function<void(const T&)>;

    // No value yet: handlers are first called at the first setValue.
    ObservableParameter() = default;
    explicit ObservableParameter(T initialValue) : _hasValue(true), _value(std::move(initialValue)) {}

    void setValue(T value) {
        _hasValue = true;
        _value = std::move(value);
        for (auto& entry : _handlers) {
            entry.second(_value);
        }
    }

    const T& getValue() const { return _value; }
    bool hasValue() const { return _hasValue; }

    // Replaces any handler stored under `id`. An empty handler raises std::bad_function_call
    // when it would be called.
    void addHandler(unsigned long id, Handler handler,
                    ObservationHandlerCallBehaviour behaviour = ObservationHandlerCallBehaviour::CallWithCurrentValue) {
        Handler& stored = _handlers[id];
        stored = std::move(handler);
        if (_hasValue && behaviour == ObservationHandlerCallBehaviour::CallWithCurrentValue) {
            stored(_value);
        }
    }

    void removeHandler(unsigned long id) { _handlers.erase(id); }

private:
    bool _hasValue = false;
    T _value{};
    std::unordered_map<unsigned long, Handler> _handlers;
};

}  // namespace ovrix::common_code
