#pragma once

namespace ovrix::sdk {

// A value tagged with its physical unit by the derived type. The base never claims to be
// valid; derived units say nothing more about validity either.
template <typename T>
class Unit {
public:
    Unit() = default;
    explicit Unit(T value) : _value(value) {}
    virtual ~Unit() = default;

    virtual bool isValid() const { return false; }
    virtual T getValue() const { return _value; }

    class Millimeter;

protected:
    T _value{};
};

template <typename T>
class Unit<T>::Millimeter : public Unit<T> {
public:
    using Unit<T>::Unit;
    ~Millimeter() override = default;
};

}  // namespace ovrix::sdk
