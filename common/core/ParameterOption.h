#pragma once

#include <cstdint>

namespace ovrix::common_code {

// A one-byte switch of a configuration, typed by its tag so that options of different meaning
// cannot be passed for one another: `ParameterOption<EnabledTag>::On`. Any value but 0 is on.
template <typename Tag>
class ParameterOption {
public:
    static const ParameterOption On;
    static const ParameterOption Off;

    constexpr explicit ParameterOption(std::uint8_t value) : _value(value) {}

    constexpr std::uint8_t getValue() const { return _value; }
    constexpr bool isOn() const { return _value != 0; }

    constexpr bool operator==(const ParameterOption& other) const { return _value == other._value; }
    constexpr bool operator!=(const ParameterOption& other) const { return _value != other._value; }

private:
    std::uint8_t _value;
};

template <typename Tag>
const ParameterOption<Tag> ParameterOption<Tag>::On{1};
template <typename Tag>
const ParameterOption<Tag> ParameterOption<Tag>::Off{0};

}  // namespace ovrix::common_code
