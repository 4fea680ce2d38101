#pragma once

// A boxed number, held by value (Objective-C's NSNumber is an immutable object, so sharing and
// copying are alike). It keeps the kind it was made from (boolean, signed or unsigned integer,
// floating point) and converts on reading as C does, except that a floating-point value outside
// the range of the integer asked for saturates (and NaN reads as 0) instead of being undefined.

#include "platform/compat/foundation/NSObjCRuntime.h"

#include <cstdint>
#include <string>

class NSNumber {
public:
    NSNumber() : NSNumber(0) {}
    NSNumber(bool value) : _kind(Kind::Bool), _signed(value ? 1 : 0) {}
    NSNumber(int value) : _kind(Kind::Signed), _signed(value) {}
    NSNumber(long value) : _kind(Kind::Signed), _signed(value) {}
    NSNumber(long long value) : _kind(Kind::Signed), _signed(value) {}
    NSNumber(unsigned int value) : _kind(Kind::Unsigned), _unsigned(value) {}
    NSNumber(unsigned long value) : _kind(Kind::Unsigned), _unsigned(value) {}
    NSNumber(unsigned long long value) : _kind(Kind::Unsigned), _unsigned(value) {}
    NSNumber(float value) : _kind(Kind::Double), _double(value) {}
    NSNumber(double value) : _kind(Kind::Double), _double(value) {}

    bool boolValue() const;
    int intValue() const;
    unsigned int unsignedIntValue() const;
    NSInteger integerValue() const;
    NSUInteger unsignedIntegerValue() const;
    long long longLongValue() const;
    unsigned long long unsignedLongLongValue() const;
    float floatValue() const;
    double doubleValue() const;

    // Numerically equal: @1, @1.0 and @YES are equal.
    bool isEqualToNumber(const NSNumber& other) const;
    NSComparisonResult compare(const NSNumber& other) const;
    // "1" for YES, integers in decimal, floating point with up to 16 significant digits.
    std::string stringValue() const;

private:
    enum class Kind { Bool, Signed, Unsigned, Double };

    template <typename Integer>
    Integer integer() const;

    Kind _kind;
    union {
        int64_t _signed;
        uint64_t _unsigned;
        double _double;
    };
};

inline bool operator==(const NSNumber& a, const NSNumber& b) {
    return a.isEqualToNumber(b);
}

inline bool operator!=(const NSNumber& a, const NSNumber& b) {
    return !a.isEqualToNumber(b);
}
