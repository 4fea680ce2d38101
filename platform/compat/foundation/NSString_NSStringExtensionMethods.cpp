/*
 * Implements Foundation's string formatting, number reading and comparison as free functions over
 * std::string. Formatting makes two vsnprintf passes: one on a copied argument list to measure the
 * output, and one to write into a buffer of that size. boolValue and integerValue both call
 * skipSpaceAndSign to step over white space and a sign before they read digits. Numeric comparison
 * walks both strings together. Wherever both are at a digit, it hands off to compareDigitRuns,
 * which compares the whole runs by value and moves both indices past them.
 */
#include "platform/compat/foundation/NSString_NSStringExtensionMethods.h"

#include <cstdarg>
#include <cstdio>

namespace {

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The index after leading white space and an optional sign; `negative` tells the sign.
std::size_t skipSpaceAndSign(const std::string& text, bool& negative) {
    std::size_t i = 0;
    while (i < text.size() && isWhiteSpace(text[i])) {
        ++i;
    }
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    return i;
}

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

NSComparisonResult ordered(int difference) {
    return difference < 0 ? NSOrderedAscending : difference > 0 ? NSOrderedDescending : NSOrderedSame;
}

// Compares the digit runs starting at a[i] and b[j] by value and moves past them.
NSComparisonResult compareDigitRuns(const std::string& a, std::size_t& i, const std::string& b, std::size_t& j) {
    // Leading zeros are skipped, but the last digit of a run is kept, so "007" compares as "7" and
    // "0" stays "0".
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
    // Once the zeros are gone, a longer run is a larger number: "9" against "12" has lengths 1 and
    // 2, so the result is ascending. Runs of equal length compare byte by byte, which then matches
    // their values.
    if (i - aBegin != j - bBegin) {
        return i - aBegin < j - bBegin ? NSOrderedAscending : NSOrderedDescending;
    }
    return ordered(a.compare(aBegin, i - aBegin, b, bBegin, j - bBegin));
}

}  // namespace

std::string NSString_NSStringExtensionMethods::stringWithFormat(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = initWithFormat(format, arguments);
    va_end(arguments);
    return text;
}

std::string NSString_NSStringExtensionMethods::initWithFormat(const char* format, va_list arguments) {
    va_list measuring;
    // vsnprintf consumes the list it is given, so the measuring pass needs its own copy and
    // `arguments` stays unread for the real write.
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text;
    if (length > 0) {
        // The extra byte holds the NUL that vsnprintf writes, and pop_back removes it again. A
        // length of 0, or a negative one on an encoding error, gives an empty string.
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, arguments);
        text.pop_back();
    }
    return text;
}

bool NSString_NSStringExtensionMethods::boolValue(const std::string& self) {
    bool negative = false;
    std::size_t i = skipSpaceAndSign(self, negative);
    // Leading zeros do not decide the answer: "007" reaches '7' and is YES, while "000" reaches
    // the end and is NO.
    while (i < self.size() && self[i] == '0') {
        ++i;
    }
    if (i == self.size()) {
        return false;
    }
    const char c = self[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

NSInteger NSString_NSStringExtensionMethods::integerValue(const std::string& self) {
    bool negative = false;
    std::size_t i = skipSpaceAndSign(self, negative);
    // Accumulated towards the sign's side, so NSIntegerMin is reached without overflow.
    NSInteger value = 0;
    for (; i < self.size() && self[i] >= '0' && self[i] <= '9'; ++i) {
        const int digit = self[i] - '0';
        if (negative) {
            // The test comes before the multiply, so nothing overflows. Because integer division
            // truncates toward zero, value*10 - digit stays at or above NSIntegerMin exactly when
            // value >= (NSIntegerMin + digit) / 10, and the positive branch mirrors this.
            if (value < (NSIntegerMin + digit) / 10) {
                return NSIntegerMin;
            }
            value = value * 10 - digit;
        } else {
            if (value > (NSIntegerMax - digit) / 10) {
                return NSIntegerMax;
            }
            value = value * 10 + digit;
        }
    }
    return value;
}

NSComparisonResult NSString_NSStringExtensionMethods::compare(const std::string& self, const std::string& string,
                                                              NSUInteger mask) {
    if ((mask & NSNumericSearch) == 0) {
        return ordered(self.compare(string));
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < self.size() && j < string.size()) {
        // A run is compared by value only where both strings are at a digit. A digit facing a
        // non-digit falls through to the byte comparison below.
        if (isDecimalDigit(self[i]) && isDecimalDigit(string[j])) {
            const NSComparisonResult runs = compareDigitRuns(self, i, string, j);
            if (runs != NSOrderedSame) {
                return runs;
            }
            continue;
        }
        if (self[i] != string[j]) {
            // Bytes compare as unsigned, so characters above 0x7F sort after ASCII.
            return static_cast<unsigned char>(self[i]) < static_cast<unsigned char>(string[j]) ? NSOrderedAscending
                                                                                               : NSOrderedDescending;
        }
        ++i;
        ++j;
    }
    // When one string runs out first while everything so far was equal, the shorter one orders
    // first.
    return i < self.size() ? NSOrderedDescending : j < string.size() ? NSOrderedAscending : NSOrderedSame;
}
