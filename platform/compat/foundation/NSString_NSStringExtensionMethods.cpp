#include "platform/compat/foundation/NSString_NSStringExtensionMethods.h"

namespace {

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

NSComparisonResult ordered(int difference) {
    return difference < 0 ? NSOrderedAscending : difference > 0 ? NSOrderedDescending : NSOrderedSame;
}

// Compares the digit runs starting at a[i] and b[j] by value and moves past them.
NSComparisonResult compareDigitRuns(const std::string& a, std::size_t& i, const std::string& b, std::size_t& j) {
    while (i < a.size() && a[i] == '0' && i + 1 < a.size() && isDecimalDigit(a[i + 1])) {
        ++i;
    }
    while (j < b.size() && b[j] == '0' && j + 1 < b.size() && isDecimalDigit(b[j + 1])) {
        ++j;
    }
    const std::size_t aBegin = i;
    const std::size_t bBegin = j;
    while (i < a.size() && isDecimalDigit(a[i])) {
        ++i;
    }
    while (j < b.size() && isDecimalDigit(b[j])) {
        ++j;
    }
    if (i - aBegin != j - bBegin) {
        return i - aBegin < j - bBegin ? NSOrderedAscending : NSOrderedDescending;
    }
    return ordered(a.compare(aBegin, i - aBegin, b, bBegin, j - bBegin));
}

}  // namespace

NSComparisonResult NSString_NSStringExtensionMethods::compare(const std::string& self, const std::string& string,
                                                              NSUInteger mask) {
    if ((mask & NSNumericSearch) == 0) {
        return ordered(self.compare(string));
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < self.size() && j < string.size()) {
        if (isDecimalDigit(self[i]) && isDecimalDigit(string[j])) {
            const NSComparisonResult runs = compareDigitRuns(self, i, string, j);
            if (runs != NSOrderedSame) {
                return runs;
            }
            continue;
        }
        if (self[i] != string[j]) {
            return static_cast<unsigned char>(self[i]) < static_cast<unsigned char>(string[j]) ? NSOrderedAscending
                                                                                               : NSOrderedDescending;
        }
        ++i;
        ++j;
    }
    return i < self.size() ? NSOrderedDescending : j < string.size() ? NSOrderedAscending : NSOrderedSame;
}

NSInteger NSString_NSStringExtensionMethods::integerValue(const std::string& self) {
    std::size_t i = 0;
    while (i < self.size() && (self[i] == ' ' || self[i] == '\t' || self[i] == '\n' || self[i] == '\r')) {
        ++i;
    }
    bool negative = false;
    if (i < self.size() && (self[i] == '+' || self[i] == '-')) {
        negative = self[i] == '-';
        ++i;
    }
    NSUInteger magnitude = 0;
    const NSUInteger limit = negative ? static_cast<NSUInteger>(NSIntegerMax) + 1 : static_cast<NSUInteger>(NSIntegerMax);
    for (; i < self.size() && isDecimalDigit(self[i]); ++i) {
        const auto digit = static_cast<NSUInteger>(self[i] - '0');
        if (magnitude > (limit - digit) / 10) {
            return negative ? NSIntegerMin : NSIntegerMax;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        return magnitude == limit ? NSIntegerMin : -static_cast<NSInteger>(magnitude);
    }
    return static_cast<NSInteger>(magnitude);
}
