/*
 * Reads a boxed number back as another type, switching on the kind it was built from. Integer
 * kinds convert by cast. Doubles go through integer(), which saturates at the target type's
 * limits. compare() orders mixed kinds without the sign mistakes of a plain cast, and equality is
 * compare() returning NSOrderedSame.
 */
#include "platform/compat/foundation/NSNumber.h"

#include <cmath>
#include <cstdio>
#include <limits>

template <typename Integer>
Integer NSNumber::integer() const {
    switch (_kind) {
    case Kind::Bool:
    case Kind::Signed:
        // A boolean is stored as 0 or 1 in _signed, so it reads like a signed integer.
        return static_cast<Integer>(_signed);
    case Kind::Unsigned:
        return static_cast<Integer>(_unsigned);
    case Kind::Double:
        break;
    }
    if (std::isnan(_double)) {
        return 0;
    }
    // Converting a double outside the integer's range is undefined in C++: saturate.
    const double upper = std::ldexp(1.0, std::numeric_limits<Integer>::digits);
    if (_double >= upper) {
        return std::numeric_limits<Integer>::max();
    }
    if constexpr (std::numeric_limits<Integer>::is_signed) {
        if (_double < -upper) {
            return std::numeric_limits<Integer>::lowest();
        }
    } else if (_double <= -1.0) {
        return 0;
    }
    return static_cast<Integer>(_double);
}

bool NSNumber::boolValue() const {
    switch (_kind) {
    case Kind::Bool:
    case Kind::Signed:
        return _signed != 0;
    case Kind::Unsigned:
        return _unsigned != 0;
    case Kind::Double:
        break;
    }
    return _double != 0.0;
}

int NSNumber::intValue() const {
    return integer<int>();
}

unsigned int NSNumber::unsignedIntValue() const {
    return integer<unsigned int>();
}

NSInteger NSNumber::integerValue() const {
    return integer<NSInteger>();
}

NSUInteger NSNumber::unsignedIntegerValue() const {
    return integer<NSUInteger>();
}

long long NSNumber::longLongValue() const {
    return integer<long long>();
}

unsigned long long NSNumber::unsignedLongLongValue() const {
    return integer<unsigned long long>();
}

float NSNumber::floatValue() const {
    return static_cast<float>(doubleValue());
}

double NSNumber::doubleValue() const {
    switch (_kind) {
    case Kind::Bool:
    case Kind::Signed:
        return static_cast<double>(_signed);
    case Kind::Unsigned:
        return static_cast<double>(_unsigned);
    case Kind::Double:
        break;
    }
    return _double;
}

NSComparisonResult NSNumber::compare(const NSNumber& other) const {
    const auto order = [](auto a, auto b) { return a < b ? NSOrderedAscending : (b < a ? NSOrderedDescending : NSOrderedSame); };
    if (_kind == Kind::Double || other._kind == Kind::Double) {
        return order(doubleValue(), other.doubleValue());
    }
    // Signs are settled first, because comparing -1 with UINT64_MAX as uint64_t would put -1 on
    // top.
    const bool negative = _kind != Kind::Unsigned && _signed < 0;
    const bool otherNegative = other._kind != Kind::Unsigned && other._signed < 0;
    if (negative != otherNegative) {
        return negative ? NSOrderedAscending : NSOrderedDescending;
    }
    if (negative) {
        return order(_signed, other._signed);
    }
    // Both non-negative: compare as unsigned, whatever kind holds them.
    return order(integer<uint64_t>(), other.integer<uint64_t>());
}

bool NSNumber::isEqualToNumber(const NSNumber& other) const {
    return compare(other) == NSOrderedSame;
}

std::string NSNumber::stringValue() const {
    switch (_kind) {
    case Kind::Bool:
    case Kind::Signed:
        return std::to_string(_signed);
    case Kind::Unsigned:
        return std::to_string(_unsigned);
    case Kind::Double:
        break;
    }
    char text[40];
    // %.16g prints 0.1 as "0.1" and needs at most about 24 characters, which fits in 40.
    std::snprintf(text, sizeof text, "%.16g", _double);
    return text;
}
