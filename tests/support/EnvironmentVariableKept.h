#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

namespace ovrix::test {

// Sets an environment variable (or unsets it, for nil) for the lifetime of the object and then
// puts back what was there. The time-zone cache is refreshed both ways, so TZ can be set too.
// Environment changes are process-wide: only for tests that run no other thread meanwhile.
class EnvironmentVariableKept {
public:
    EnvironmentVariableKept(std::string name, const std::optional<std::string>& value) : _name(std::move(name)) {
        if (const char* old = std::getenv(_name.c_str())) {
            _old = old;
        }
        apply(value);
    }
    ~EnvironmentVariableKept() { apply(_old); }
    EnvironmentVariableKept(const EnvironmentVariableKept&) = delete;
    EnvironmentVariableKept& operator=(const EnvironmentVariableKept&) = delete;

private:
    void apply(const std::optional<std::string>& value) const {
        if (value) {
            setenv(_name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(_name.c_str());
        }
        tzset();
    }

    std::string _name;
    std::optional<std::string> _old;
};

}  // namespace ovrix::test
