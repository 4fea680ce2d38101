/*
 * Formats a date by splitting it into whole seconds and a microsecond fraction, converting the
 * seconds to local calendar fields, then walking the pattern once. Quoted text is copied, each run
 * of one repeated letter becomes a single field, and anything else is copied as it is. The pattern
 * is copied under its mutex, so a concurrent setDateFormat cannot change it during the walk.
 */
#include "platform/compat/foundation/NSDateFormatter.h"

#include <cmath>
#include <ctime>
#include <utility>

namespace {

// Pads on the left to `width` but never truncates: 123 with width 2 stays "123".
std::string zeroPadded(long value, std::size_t width) {
    std::string digits = std::to_string(value);
    return digits.size() < width ? std::string(width - digits.size(), '0') + digits : digits;
}

// The first `count` digits of a fraction given in microseconds (0-999999).
std::string fractionDigits(long micros, std::size_t count) {
    // Pads to six digits, then cuts or extends to `count`: 5000 µs becomes "005000", so "SSS"
    // gives "005" and a run of seven gives "0050000".
    std::string digits = zeroPadded(micros, 6);
    digits.resize(count, '0');
    return digits;
}

}  // namespace

std::string NSDateFormatter::dateFormat() const {
    std::lock_guard<std::mutex> lock(_formatMutex);
    return _dateFormat;
}

void NSDateFormatter::setDateFormat(std::string dateFormat) {
    std::lock_guard<std::mutex> lock(_formatMutex);
    _dateFormat = std::move(dateFormat);
}

std::string NSDateFormatter::stringFromDate(const NSDate& date) const {
    const NSTimeInterval seconds = date.timeIntervalSince1970();
    // Whole microseconds first, so 1.123 s reads 123 milliseconds however the double rounds.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) {
        return {};
    }
    const auto micros = static_cast<long long>(std::llround(seconds * 1e6));
    long long whole = micros / 1000000;
    long long fraction = micros % 1000000;
    // Integer division truncates toward zero, so a negative remainder is carried into the whole
    // seconds: -1.25 s is -1250000 µs, giving whole -1 and fraction -250000, which becomes whole
    // -2 and fraction 750000.
    if (fraction < 0) {
        fraction += 1000000;
        --whole;
    }
    const auto time = static_cast<std::time_t>(whole);
    std::tm local{};
    // localtime_r fills `local` from the process's time zone; a time it cannot represent also
    // gives an empty string.
    if (localtime_r(&time, &local) == nullptr) {
        return {};
    }
    const std::string format = dateFormat();
    std::string text;
    for (std::size_t i = 0; i < format.size();) {
        const char field = format[i];
        if (field == '\'') {
            // "''" is a quote, inside quoted text or outside it; a lone quote opens or closes text.
            const bool doubled = i + 1 < format.size() && format[i + 1] == '\'';
            // Steps past the opening quote, or past both quotes of a doubled one.
            i += doubled ? 2 : 1;
            if (doubled) {
                text += '\'';
                continue;
            }
            // Copies up to the closing quote; an unclosed quote copies the rest of the pattern.
            while (i < format.size()) {
                if (format[i] == '\'') {
                    if (i + 1 < format.size() && format[i + 1] == '\'') {
                        text += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += format[i++];
            }
            continue;
        }
        // Counts the run of one letter, so "HH" is a single field of width 2 and not two hours.
        std::size_t run = 1;
        while (i + run < format.size() && format[i + run] == field) {
            ++run;
        }
        switch (field) {
        case 'H':
            text += zeroPadded(local.tm_hour, run);
            break;
        case 'm':
            text += zeroPadded(local.tm_min, run);
            break;
        case 's':
            text += zeroPadded(local.tm_sec, run);
            break;
        case 'S':
            text += fractionDigits(static_cast<long>(fraction), run);
            break;
        default:
            // Unknown letters and punctuation keep their whole run, so "::" stays "::".
            text.append(run, field);
            break;
        }
        i += run;
    }
    return text;
}
