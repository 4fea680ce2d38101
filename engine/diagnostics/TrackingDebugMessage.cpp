#include "engine/diagnostics/TrackingDebugMessage.h"

#include <locale>
#include <sstream>

namespace keldra {

std::string getTrackingDebugMessage(int attempted, int kltFound, int kltInliers, int descFound, int descInliers) {
    std::ostringstream text;
    // A global locale set by the app must not put digit grouping into the text.
    text.imbue(std::locale::classic());
    text << "klt-inl: " << kltInliers << "/" << kltFound << ", desc-inl: " << descInliers << "/" << descFound
         << " (of " << attempted << " att.) , fnd-r: ";
    text.precision(3);
    const float foundRatio = static_cast<float>(descFound + kltFound) / static_cast<float>(attempted);
    const float inlierRatio = static_cast<float>(kltInliers + descInliers) / static_cast<float>(kltFound + descFound);
    text << foundRatio << " inl-r: " << inlierRatio;
    return text.str();
}

}  // namespace keldra
