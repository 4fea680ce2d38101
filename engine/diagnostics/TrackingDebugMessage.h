#pragma once

#include <string>

namespace keldra {

// The one-line summary of a tracking step, e.g. for (200, 50, 40, 60, 30):
//   "klt-inl: 40/50, desc-inl: 30/60 (of 200 att.) , fnd-r: 0.55 inl-r: 0.636"
// The two ratios, (kltFound + descFound) / attempted and (kltInliers + descInliers) /
// (kltFound + descFound), are single-precision quotients printed with three significant
// digits, whatever the global locale; a zero divisor prints as "inf" or "nan" (with its sign).
std::string getTrackingDebugMessage(int attempted, int kltFound, int kltInliers, int descFound, int descInliers);

// The same line appended to `text`: a tracker that keeps its text from frame to frame writes it
// without allocating once the string has grown.
void appendTrackingDebugMessage(std::string& text, int attempted, int kltFound, int kltInliers, int descFound,
                                int descInliers);

}  // namespace keldra
