/*
 * Builds the tracking summary line by appending fixed text and numbers printed with std::to_chars,
 * which ignores the global locale. The returning form starts from an empty string and delegates to
 * the appending form.
 */
#include "engine/diagnostics/TrackingDebugMessage.h"

#include <charconv>

namespace keldra {

namespace {

// Room for any int or any double printed with three significant digits.
constexpr std::size_t kNumberRoom = 32;

// to_chars writes no terminator; appending up to end.ptr takes just the digits, e.g. -42 gives
// three chars.
void appendInt(std::string& text, int value) {
    char digits[kNumberRoom];
    const std::to_chars_result end = std::to_chars(digits, digits + kNumberRoom, value);
    text.append(digits, end.ptr);
}

// As printf's "%.3g" in the "C" locale prints it.
void appendRatio(std::string& text, float value) {
    // Picks fixed or scientific form as %g does, e.g. 0.6363636 prints "0.636" and 1234.5 prints
    // "1.23e+03".
    char digits[kNumberRoom];
    const std::to_chars_result end =
        std::to_chars(digits, digits + kNumberRoom, static_cast<double>(value), std::chars_format::general, 3);
    text.append(digits, end.ptr);
}

}  // namespace

std::string getTrackingDebugMessage(int attempted, int kltFound, int kltInliers, int descFound, int descInliers) {
    std::string text;
    appendTrackingDebugMessage(text, attempted, kltFound, kltInliers, descFound, descInliers);
    return text;
}

void appendTrackingDebugMessage(std::string& text, int attempted, int kltFound, int kltInliers, int descFound,
                                int descInliers) {
    // Sums are taken in int before the cast, so attempted 10 with nothing found gives 0/10 = 0 and
    // an inlier ratio of 0/0, which is a NaN.
    const float foundRatio = static_cast<float>(descFound + kltFound) / static_cast<float>(attempted);
    const float inlierRatio = static_cast<float>(kltInliers + descInliers) / static_cast<float>(kltFound + descFound);
    // Pieces are appended in place, so whatever text is already in the string stays in front, with
    // no separator added.
    text += "klt-inl: ";
    appendInt(text, kltInliers);
    text += '/';
    appendInt(text, kltFound);
    text += ", desc-inl: ";
    appendInt(text, descInliers);
    text += '/';
    appendInt(text, descFound);
    text += " (of ";
    appendInt(text, attempted);
    text += " att.) , fnd-r: ";
    appendRatio(text, foundRatio);
    text += " inl-r: ";
    appendRatio(text, inlierRatio);
}

}  // namespace keldra
