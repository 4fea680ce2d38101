#pragma once

#include <array>

namespace ovrix::common_code {

// Texts that describe a build, made at compile time.

// The C library's date-and-time text ("Sun Dec 13 16:07:03 2026": weekday, month, day padded
// with a space to two characters, time, year) made at compile time from the compiler's
// __DATE__ ("Dec 13 2026") and __TIME__ ("16:07:03"), so that build dates can be constants
// of static storage that need no start-up code.
using BuildDateText = std::array<char, 25>;

namespace build_date_detail {

constexpr int digit(char c) {
    return c == ' ' ? 0 : c - '0';
}

constexpr bool sameMonth(const char* date, const char* name) {
    return date[0] == name[0] && date[1] == name[1] && date[2] == name[2];
}

constexpr int monthIndex(const char* date) {
    constexpr const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        if (sameMonth(date, names[i])) {
            return i;
        }
    }
    return 0;
}

// 0 is Sunday (Sakamoto's method over the Gregorian calendar).
constexpr int weekday(int year, int monthIndex, int day) {
    constexpr int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (monthIndex < 2) {
        --year;
    }
    return (year + year / 4 - year / 100 + year / 400 + offsets[monthIndex] + day) % 7;
}

}  // namespace build_date_detail

// A build number: one or more decimal digits.
constexpr bool isDecimalText(const char* text) {
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

constexpr BuildDateText makeBuildDateText(const char* date, const char* time) {
    using namespace build_date_detail;
    constexpr const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const int day = digit(date[4]) * 10 + digit(date[5]);
    const int year = digit(date[7]) * 1000 + digit(date[8]) * 100 + digit(date[9]) * 10 + digit(date[10]);
    const char* name = weekdays[weekday(year, monthIndex(date), day)];

    BuildDateText text{};
    int at = 0;
    for (int i = 0; i < 3; ++i) {
        text[at++] = name[i];
    }
    text[at++] = ' ';
    // Month and space-padded day as __DATE__ has them.
    for (int i = 0; i < 6; ++i) {
        text[at++] = date[i];
    }
    text[at++] = ' ';
    for (int i = 0; i < 8; ++i) {
        text[at++] = time[i];
    }
    text[at++] = ' ';
    for (int i = 7; i < 11; ++i) {
        text[at++] = date[i];
    }
    text[at] = '\0';
    return text;
}

}  // namespace ovrix::common_code
