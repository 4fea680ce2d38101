/*
 * Strips the letters around a preset name and splits what remains at its first "x" into width and
 * height.
 */
#include "platform/ios/camera/capture/OXAVCaptureSessionPresetParser.h"

#include "platform/compat/foundation/NSString_NSStringExtensionMethods.h"

namespace {

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

CGSize OXAVCaptureSessionPresetParser::presetSizeFromPreset(const std::optional<std::string>& preset) {
    if (!preset) {
        return CGSizeZero;
    }
    std::size_t begin = 0;
    std::size_t end = preset->size();
    // Example: "AVCaptureSessionPreset1920x1080" loses its leading letters here and becomes
    // "1920x1080".
    while (begin < end && isLetter((*preset)[begin])) {
        ++begin;
    }
    // Trailing letters go too; an all-letter name such as a quality preset ends up empty, with
    // begin equal to end.
    while (end > begin && isLetter((*preset)[end - 1])) {
        --end;
    }
    const std::string size = preset->substr(begin, end - begin);
    // The first "x" or "X" splits the string, so an empty or digits-only remainder gives the zero
    // size.
    const std::size_t x = size.find_first_of("xX");
    if (x == std::string::npos) {
        return CGSizeZero;
    }
    return CGSizeMake(static_cast<CGFloat>(NSString_NSStringExtensionMethods::integerValue(size.substr(0, x))),
                      static_cast<CGFloat>(NSString_NSStringExtensionMethods::integerValue(size.substr(x + 1))));
}

// The comparison is exact, with the integer dimensions widened to double.
bool OXAVCaptureSessionPresetParser::isPresetSize(CGSize size, CMVideoDimensions dimensions) {
    return size.width == static_cast<double>(dimensions.width) && size.height == static_cast<double>(dimensions.height);
}
