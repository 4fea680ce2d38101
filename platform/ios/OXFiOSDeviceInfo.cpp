/*
 * Answers questions about the running device from the system's "hw.machine" and "hw.cputype"
 * values, UIDevice, the camera and location frameworks, UIScreen and two fixed tables keyed by
 * machine name. Most class methods build on deviceMachineName() and fullDeviceName(), so the
 * family, generation, field-of-view and screen-size answers all follow those tables and the
 * scanner's reading of machine names. isDeviceSupportedForRequiredFeatures folds the version,
 * generation, camera and heading checks into one answer and one NSError. An instance keeps only
 * the override dictionary, and every access to it takes synchronizedMutex().
 */
#include "platform/ios/OXFiOSDeviceInfo.h"

#include "platform/compat/avfoundation/AVCaptureDevice.h"
#include "platform/compat/avfoundation/AVCaptureDeviceDiscoverySession.h"
#include "platform/compat/avfoundation/AVCaptureDeviceFormat.h"
#include "platform/compat/corelocation/CLLocationManager.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/compat/foundation/NSString_NSStringExtensionMethods.h"
#include "platform/compat/sys/sysctl.h"
#include "platform/compat/uikit/UIDevice.h"
#include "platform/compat/uikit/UIImagePickerController.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/OXFDeviceMachineNameScanner.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

namespace {

// Pairs a machine name with the readable name that fullDeviceName() returns; the machine name is
// matched whole, not by prefix.
struct DeviceName {
    const char* machineName;
    const char* readableName;
};

// The machines the SDK knows by name.
constexpr DeviceName kDeviceNames[] = {
    {"i386", "iPhone_Simulator"},
    {"iPhone1,1", "iPhone1"},
    {"iPhone1,2", "iPhone3G"},
    {"iPhone2,1", "iPhone3GS"},
    {"iPhone3,1", "iPhone4"},
    {"iPhone3,2", "iPhone4 GSM"},
    {"iPhone4,1", "iPhone4S"},
    {"iPhone5,1", "iPhone5"},
    {"iPhone5,2", "iPhone5 Global"},
    {"iPhone5,3", "iPhone5c GSM"},
    {"iPhone5,4", "iPhone5c Global"},
    {"iPhone6,1", "iPhone5s GSM"},
    {"iPhone6,2", "iPhone5s Global"},
    {"iPhone7,2", "iPhone6"},
    {"iPhone7,1", "iPhone6+"},
    {"iPhone8,1", "iPhone6s"},
    {"iPhone8,2", "iPhone6s+"},
    {"iPhone8,4", "iPhoneSE"},
    {"iPhone9,1", "iPhone7"},
    {"iPhone9,3", "iPhone7"},
    {"iPhone9,2", "iPhone7+"},
    {"iPhone9,4", "iPhone7+"},
    {"iPhone10,1", "iPhone8"},
    {"iPhone10,4", "iPhone8"},
    {"iPhone10,2", "iPhone8+"},
    {"iPhone10,3", "iPhoneX"},
    {"iPhone10,6", "iPhoneX"},
    {"iPod1,1", "iPod1G"},
    {"iPod2,1", "iPod2G"},
    {"iPod3,1", "iPod3G"},
    {"iPod4,1", "iPod4G"},
    {"iPod5,1", "iPod5G"},
    {"iPod7,1", "iPod6G"},
    {"iPad1,1", "iPad1G"},
    {"iPad1,2", "iPad1G UMTS"},
    {"iPad2,1", "iPad2 WiFi"},
    {"iPad2,2", "iPad2 GSM"},
    {"iPad2,3", "iPad2 CDMA"},
    {"iPad3,1", "iPad3 WiFi"},
    {"iPad3,2", "iPad3 CDMA"},
    {"iPad3,3", "iPad3 GSM"},
    {"iPad3,4", "iPad4 WiFi"},
    {"iPad3,5", "iPad4 GSM"},
    {"iPad3,6", "iPad4 CDMA"},
    {"iPad4,1", "iPad Air WiFi"},
    {"iPad4,2", "iPad Air Cellular"},
    {"iPad4,3", "iPad Air Cellular"},
    {"iPad5,3", "iPad Air 2 WiFi"},
    {"iPad5,4", "iPad Air 2 Cellular"},
    {"iPad6,7", "iPad Pro (12.9 inch) WiFi"},
    {"iPad6,8", "iPad Pro (12.9 inch) Cellular"},
    {"iPad6,3", "iPad Pro (9.7 inch) WiFi"},
    {"iPad6,4", "iPad Pro (9.7 inch) Cellular"},
    {"iPad6,11", "iPad (5th Generation) WiFi"},
    {"iPad6,12", "iPad (5th Generation) Cellular"},
    {"iPad7,1", "iPad Pro (12.9 inch) (2nd Gen)"},
    {"iPad7,2", "iPad Pro (12.9 inch) (2nd Gen)"},
    {"iPad7,3", "iPad Pro (10.5.9 inch)"},
    {"iPad7,4", "iPad Pro (10.5 inch)"},
    {"iPad7,5", "iPad (6th Generation) WiFi"},
    {"iPad7,6", "iPad (6th Generation) Cellular"},
    {"iPad2,5", "iPadMini WiFi"},
    {"iPad2,6", "iPadMini GSM"},
    {"iPad2,7", "iPadMini CDMA"},
    {"iPad4,4", "iPadMiniRetina WiFi"},
    {"iPad4,5", "iPadMiniRetina Cellular"},
    {"iPad4,6", "iPadMiniRetina Cellular"},
    {"iPad4,7", "iPadMini 3 Retina WiFi"},
    {"iPad4,8", "iPadMini 3 Retina Cellular"},
    {"iPad4,9", "iPadMini 3 Retina Cellular"},
    {"iPad5,1", "iPadMini 4 Retina WiFi"},
    {"iPad5,2", "iPadMini 4 Retina Cellular"},
};

// Holds a machine-name prefix and the horizontal camera field of view, in degrees, for machines
// whose names start with it.
struct FieldOfView {
    const char* machineNamePrefix;
    float degrees;
};

// The first matching prefix wins; the iPad 2 family is split by machine name below.
constexpr FieldOfView kFieldsOfView[] = {
    {"iPhone2,1", 49.0f}, {"iPhone3", 53.0f}, {"iPhone4", 55.0f},   {"iPhone5", 57.58f}, {"iPhone6", 61.37f},
    {"iPhone7", 60.9f},   {"iPad2", 0.0f},    {"iPad3", 55.65f},    {"iPad4", 55.65f},
};
// The answer for a machine name that matches no prefix, e.g. "iPad7,1" or an empty name.
constexpr float kUnknownFieldOfView = 49.0f;
// Used for iPad 2 machines that compare numerically before "iPad2,5", e.g. "iPad2,3". The 0 in the
// table's "iPad2" entry is never returned.
constexpr float kFirstiPad2FieldOfView = 44.0f;
constexpr float kLateriPad2FieldOfView = 55.65f;

constexpr char kHorizontalCameraFieldOfViewKey[] = "horizontalCameraFieldOfView";
constexpr char kCameraZoomFactorKey[] = "cameraZoomFactor";

constexpr char kRequirementsErrorDomain[] = "com.ovrix.vistrel.PublicAPIUsage";
// Appears only in the message text. The version test itself is isIOSupported()'s "above 5", so the
// two must be changed together.
constexpr int kMinimumSupportedMajorVersion = 6;

// compare(0, n, prefix) compares at most the text's own length. So a text shorter than the prefix
// never matches, and an empty prefix always does.
bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

bool hasFeature(NSUInteger mask, OXFRequiredFeatures feature) {
    return (mask & feature) != 0;
}

// Replaces the caller's NSError only when a pointer is given; the description goes under
// NSLocalizedDescriptionKey.
void setRequirementsError(NSError* error, NSInteger code, std::string description) {
    if (error != nullptr) {
        *error = NSError(kRequirementsErrorDomain, code, NSDictionary{{NSLocalizedDescriptionKey, std::move(description)}});
    }
}

// A number stored as NSNumber or as a plain number; nil for anything else.
std::optional<double> plainOrBoxedNumber(const id* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    // any_cast on a pointer yields null unless the stored type is exactly the one named. So a
    // short, a bool or a string falls through every test to nil.
    if (const auto* number = std::any_cast<NSNumber>(value)) {
        return number->doubleValue();
    }
    if (const auto* number = std::any_cast<double>(value)) {
        return *number;
    }
    if (const auto* number = std::any_cast<float>(value)) {
        return *number;
    }
    if (const auto* number = std::any_cast<int>(value)) {
        return *number;
    }
    if (const auto* number = std::any_cast<long>(value)) {
        // Values above 2^53 lose precision on the way to double, and storedNumber() then rejects
        // anything beyond the float range.
        return static_cast<double>(*number);
    }
    if (const auto* number = std::any_cast<long long>(value)) {
        return static_cast<double>(*number);
    }
    if (const auto* number = std::any_cast<unsigned int>(value)) {
        return *number;
    }
    if (const auto* number = std::any_cast<unsigned long>(value)) {
        return static_cast<double>(*number);
    }
    if (const auto* number = std::any_cast<unsigned long long>(value)) {
        return static_cast<double>(*number);
    }
    return std::nullopt;
}

}  // namespace

OXFiOSDeviceInfo::OXFiOSDeviceInfo() : _deviceSpecificValues(NSMutableDictionary::dictionaryWithCapacity(1)) {}

// Makes two sysctl calls. The first, with a null buffer, only asks for the size; the second fills
// a buffer of that size. Any failure, or a zero size, gives "".
std::string OXFiOSDeviceInfo::deviceMachineName() {
    std::size_t size = 0;
    if (sysctlbyname("hw.machine", nullptr, &size, nullptr, 0) != 0 || size == 0) {
        return {};
    }
    std::string bytes(size, '\0');
    if (sysctlbyname("hw.machine", bytes.data(), &size, nullptr, 0) != 0) {
        return {};
    }
    // Cuts at the first NUL so that the string excludes the terminator written into the buffer,
    // and comparisons with the table see "iPhone10,3" with no trailing zero byte.
    bytes.resize(std::strlen(bytes.c_str()));
    return bytes;
}

std::string OXFiOSDeviceInfo::fullDeviceName() {
    const std::string machineName = deviceMachineName();
    // Scans linearly in table order, and the first exact match wins.
    for (const DeviceName& name : kDeviceNames) {
        if (machineName == name.machineName) {
            return name.readableName;
        }
    }
    return machineName;
}

std::string OXFiOSDeviceInfo::iOSVersion() {
    return UIDevice::currentDevice()->systemVersion();
}

bool OXFiOSDeviceInfo::isAboveOrEqualToiOSVersion(const std::string& version) {
    // NSNumericSearch compares digit runs as numbers. On "10.3", asking for "9" gives YES, where a
    // plain string compare would put "10" before "9".
    return NSString_NSStringExtensionMethods::compare(iOSVersion(), version, NSNumericSearch) != NSOrderedAscending;
}

bool OXFiOSDeviceInfo::isiPhone() {
    return isCurrentDeviceTypeOf(OXFiOSDeviceTypeiPhone);
}

bool OXFiOSDeviceInfo::isiPad() {
    return isCurrentDeviceTypeOf(OXFiOSDeviceTypeiPad);
}

bool OXFiOSDeviceInfo::isiPod() {
    return isCurrentDeviceTypeOf(OXFiOSDeviceTypeiPod);
}

bool OXFiOSDeviceInfo::isSimulator() {
    return isCurrentDeviceTypeOf(OXFiOSDeviceTypeSimulator);
}

// The three family cases search the readable name, so an unknown machine falls back on its own
// name. The i386 simulator, listed as "iPhone_Simulator", counts as an iPhone.
bool OXFiOSDeviceInfo::isCurrentDeviceTypeOf(OXFiOSDeviceType type) {
    switch (type) {
    case OXFiOSDeviceTypeiPhone:
        return contains(fullDeviceName(), "iPhone");
    case OXFiOSDeviceTypeiPad:
        return contains(fullDeviceName(), "iPad");
    case OXFiOSDeviceTypeiPod:
        return contains(fullDeviceName(), "iPod");
    case OXFiOSDeviceTypeSimulator: {
        // The 32-bit simulator's readable name no longer says "i386", and the 64-bit one has none.
        const std::string machineName = deviceMachineName();
        return machineName == "i386" || machineName == "x86_64";
    }
    }
    return false;
}

bool OXFiOSDeviceInfo::is64BitDevice() {
    int32_t cpuType = 0;
    std::size_t size = sizeof cpuType;
    // Also answers NO when the system writes a value of another size.
    if (sysctlbyname("hw.cputype", &cpuType, &size, nullptr, 0) != 0 || size != sizeof cpuType) {
        return false;
    }
    return cpuType == CPU_TYPE_ARM64 || cpuType == CPU_TYPE_X86;
}

// Trace for machine "iPhone10,3" and generation "iPhone5,3": the families "iPhone" match, and the
// majors "10" and "5" compare numerically. 10 is not below 5, so the answer is YES. Minor parts
// never take part, so "iPhone5,1" also counts as newer than "iPhone5,3".
bool OXFiOSDeviceInfo::isCurrentDeviceNewerThanDeviceGeneration(const std::string& generation) {
    const std::string machineName = deviceMachineName();
    std::string machineFamily;
    std::string generationFamily;
    if (!OXFDeviceMachineNameScanner::scanDeviceFamilyNameIntoString(&machineFamily, machineName) ||
        !OXFDeviceMachineNameScanner::scanDeviceFamilyNameIntoString(&generationFamily, generation) ||
        machineFamily != generationFamily) {
        return false;
    }
    std::string machineMajor;
    std::string generationMajor;
    if (!OXFDeviceMachineNameScanner::scanMajorDeviceFamilyNumberIntoString(&machineMajor, machineName) ||
        !OXFDeviceMachineNameScanner::scanMajorDeviceFamilyNumberIntoString(&generationMajor, generation)) {
        return false;
    }
    return NSString_NSStringExtensionMethods::compare(machineMajor, generationMajor, NSNumericSearch) !=
           NSOrderedAscending;
}

// Stops at the first generation the device reaches; an empty list gives NO.
bool OXFiOSDeviceInfo::isDeviceGenerationSupported(const std::vector<std::string>& generations) {
    for (const std::string& generation : generations) {
        if (isCurrentDeviceNewerThanDeviceGeneration(generation)) {
            return true;
        }
    }
    return false;
}

bool OXFiOSDeviceInfo::isIOSupported(const std::string& version) {
    const std::size_t dot = version.find('.');
    // Takes the text before the first ".", e.g. "12" from "12.1.2". With no dot, it takes the
    // whole string.
    const std::string major = dot == std::string::npos ? version : version.substr(0, dot);
    // So "6.0" passes and "5.1.1" does not. The same bound appears as
    // kMinimumSupportedMajorVersion in the error text.
    return NSString_NSStringExtensionMethods::integerValue(major) > 5;
}

bool OXFiOSDeviceInfo::isDeviceCameraAvailable() {
    return UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera);
}

bool OXFiOSDeviceInfo::isDeviceHeadingAvailable() {
    return CLLocationManager::headingAvailable();
}

bool OXFiOSDeviceInfo::isCurrentDeviceAREnabled() {
    return isDeviceHeadingAvailable() && isDeviceCameraAvailable();
}

bool OXFiOSDeviceInfo::isCurrentDeviceIREnabled() {
    return isDeviceCameraAvailable() &&
           isDeviceGenerationSupported({kOXFiOSDeviceGeneration_iPhone3GS, kOXFiOSDeviceGeneration_iPod4,
                                        kOXFiOSDeviceGeneration_iPad2});
}

// Writes two elements, so the caller's array must hold at least two.
void OXFiOSDeviceInfo::supportedARModesForDevice(bool* modes) {
    if (modes == nullptr) {
        return;
    }
    // Both modes share the version test, so it is asked only once.
    const bool supportedVersion = isIOSupported(iOSVersion());
    modes[0] = supportedVersion && isCurrentDeviceAREnabled();
    modes[1] = supportedVersion && isCurrentDeviceIREnabled();
}

OXFiOSDeviceType OXFiOSDeviceInfo::deviceTypeFromMachineName(const std::string& machineName) {
    if (startsWith(machineName, "iPod")) {
        return OXFiOSDeviceTypeiPod;
    }
    if (startsWith(machineName, "iPhone")) {
        return OXFiOSDeviceTypeiPhone;
    }
    // Every other name, including "x86_64", "i386" and "", is reported as an iPad.
    return OXFiOSDeviceTypeiPad;
}

std::optional<std::string> OXFiOSDeviceInfo::deviceGenerationDelimiterForDeviceType(OXFiOSDeviceType type,
                                                                                    const std::string& deviceVersion) {
    // Any type other than iPad gives "1", whatever deviceVersion holds.
    if (type != OXFiOSDeviceTypeiPad) {
        return std::string("1");
    }
    if (deviceVersion == "3" || deviceVersion == "4") {
        return std::string("4");
    }
    return std::nullopt;
}

float OXFiOSDeviceInfo::deviceFieldOfView() {
    const std::string machineName = deviceMachineName();
    // The first entry whose prefix starts the machine name decides, so an earlier, shorter prefix
    // would shadow a later, longer one. A machine that matches none gets kUnknownFieldOfView.
    for (const FieldOfView& entry : kFieldsOfView) {
        if (!startsWith(machineName, entry.machineNamePrefix)) {
            continue;
        }
        // The "iPad2" entry only marks the family. Here "iPad2,3" compares before "iPad2,5"
        // numerically and gets 44, while "iPad2,7" gets 55.65.
        if (std::strcmp(entry.machineNamePrefix, "iPad2") == 0) {
            // The first iPad 2 models have the narrower camera; the minis from "iPad2,5" on do not.
            return NSString_NSStringExtensionMethods::compare(machineName, kOXFiOSDeviceGeneration_iPadMini1,
                                                              NSNumericSearch) == NSOrderedAscending
                       ? kFirstiPad2FieldOfView
                       : kLateriPad2FieldOfView;
        }
        return entry.degrees;
    }
    return kUnknownFieldOfView;
}

float OXFiOSDeviceInfo::backCameraFieldOfView() {
    const std::shared_ptr<AVCaptureDeviceDiscoverySession> discovery =
        AVCaptureDeviceDiscoverySession::discoverySessionWithDeviceTypes({AVCaptureDeviceTypeBuiltInWideAngleCamera},
                                                                         AVMediaTypeVideo, AVCaptureDevicePositionBack);
    // Only the first discovered camera's active format is read. No camera, or no active format,
    // gives 0 rather than an estimate.
    const std::vector<std::shared_ptr<AVCaptureDevice>> cameras = discovery->devices();
    if (cameras.empty()) {
        return 0.0f;
    }
    const std::shared_ptr<AVCaptureDeviceFormat> format = cameras.front()->activeFormat();
    return format != nullptr ? format->videoFieldOfView() : 0.0f;
}

double OXFiOSDeviceInfo::physicalScreenSize() {
    const std::string name = fullDeviceName();
    if (isiPhone()) {
        // Checked first so that any "+" model and "iPhoneX" take 5.5 before the smaller sizes. The
        // i386 simulator's "iPhone_Simulator" matches no size test and gets 3.5.
        if (contains(name, "+") || name == "iPhoneX") {
            return 5.5;
        }
        if (name == "iPhone6" || name == "iPhone6s" || name == "iPhone7" || name == "iPhone8") {
            return 4.7;
        }
        // A prefix test, so "iPhone5", "iPhone5c GSM" and "iPhone5s Global" all get 4.0.
        if (startsWith(name, "iPhone5") || name == "iPhoneSE") {
            return 4.0;
        }
        return 3.5;
    }
    if (isiPad()) {
        // Only names starting with "iPadMini" get 7.9. Every other name containing "iPad",
        // including an unknown "iPad7,1", gets 9.7.
        return startsWith(name, "iPadMini") ? 7.9 : 9.7;
    }
    if (isiPod()) {
        // The iPod touch grew to 4 inches with its fifth generation.
        return isCurrentDeviceNewerThanDeviceGeneration(kOXFiOSDeviceGeneration_iPod5) ? 4.0 : 3.5;
    }
    // Reached when the readable name contains none of the three families, e.g. "x86_64".
    return 4.0;
}

double OXFiOSDeviceInfo::deviceSpecificGlobalScalingFactor() {
    const std::shared_ptr<UIScreen> screen = UIScreen::mainScreen();
    // No main screen gives the neutral factor 1.
    if (screen == nullptr) {
        return 1;
    }
    const CGRect bounds = screen->bounds();
    const double width = CGRectGetWidth(bounds);
    const double height = CGRectGetHeight(bounds);
    const double scale = screen->scale();
    // Rejects zero, negative and NaN sizes or scale, and a product that overflows to infinity,
    // before anything divides by them.
    if (!(width > 0 && height > 0 && scale > 0) || !std::isfinite(width * height * scale)) {
        return 1;
    }
    // pixelsPerInch cancels out of the product below, so the result is about (640 / (width ×
    // scale)) × (1.775 × width / height). For example, an iPhone 5 at 320 × 568 points and scale 2
    // gives 1, and an iPad at 768 × 1024 and scale 2 gives 0.417 × 1.331 ≈ 0.555.
    const double pixelsPerInch = std::ceil(std::hypot(width * scale, height * scale) / physicalScreenSize());
    // Width in inches and aspect ratio of a 640 x 1136 screen at 326 pixels per inch, as floats.
    const double referenceWidthInches = static_cast<float>(640.0 / 326.0);
    const double referenceAspectRatio = static_cast<float>(1.775);
    return (326.0 / pixelsPerInch) * (referenceWidthInches / (width * scale / pixelsPerInch)) *
           (referenceAspectRatio / (height / width));
}

bool OXFiOSDeviceInfo::isDeviceSupportedForRequiredFeatures(NSUInteger requiredFeatures, NSError* error) {
    // An empty mask is rejected with code 983 before any device check runs.
    if (requiredFeatures == 0) {
        setRequirementsError(error, 983,
                             "Device support query is called with no features set. Returning NO as this is an "
                             "unexpected parameter value.");
        return false;
    }
    // Each failed basic check appends a "\n* …" line, and every error below carries all of them,
    // so one error lists every reason at once.
    std::string details;
    const std::string version = iOSVersion();
    const bool supportedVersion = isIOSupported(version);
    if (!supportedVersion) {
        details += "\n* The iOS version on this device ('" + version + "') is not supported. Ovrix SDK requires iOS " +
                   std::to_string(kMinimumSupportedMajorVersion) + " or later.";
    }
    const bool supportedGeneration = isDeviceGenerationSupported(
        {kOXFiOSDeviceGeneration_iPhone3GS, kOXFiOSDeviceGeneration_iPod4, kOXFiOSDeviceGeneration_iPad1});
    if (!supportedGeneration) {
        details += "\n* The device Generation is not supported. Ovrix SDK requires an iPhone 4, iPod Touch 5th "
                   "generation or an iPad 2 or newer.";
    }
    const bool camera = isDeviceCameraAvailable();
    if (!camera) {
        details += "\n* The device is missing a camera.";
    }
    // Image, instant and object tracking need only these three checks; geo also needs heading.
    const bool basic = supportedVersion && supportedGeneration && camera;

    struct Check {
        OXFRequiredFeatures feature;
        NSInteger code;
        const char* sentence;
    };
    // The order decides which code is reported. With image and instant tracking both requested on
    // an unsupported device, the error is 980. Instant and object tracking share 981.
    const Check checks[] = {
        {OXFRequiredFeatureImageTracking, 980, "This device does not support the requirements to perform image tracking. "},
        {OXFRequiredFeatureInstantTracking, 981,
         "This device does not support the requirements to perform instant tracking. "},
        {OXFRequiredFeatureObjectTracking, 981,
         "This device does not support the requirements to perform object tracking. "},
    };
    bool requested = false;
    for (const Check& check : checks) {
        if (!hasFeature(requiredFeatures, check.feature)) {
            continue;
        }
        requested = true;
        if (!basic) {
            // The sentence ends in a space and the details begin with a line break, e.g. "… image
            // tracking. \n* The device is missing a camera."
            setRequirementsError(error, check.code, check.sentence + details);
            return false;
        }
    }
    if (hasFeature(requiredFeatures, OXFRequiredFeatureGeo)) {
        requested = true;
        const bool heading = isDeviceHeadingAvailable();
        if (!heading) {
            // The heading line is added to details only here, so it appears in geo errors and
            // never in tracking ones.
            details += "\n* The device is not able to generate heading-related values.";
        }
        if (!basic || !heading) {
            setRequirementsError(error, 982,
                                 "This device does not support the requirements to perform geo augmented reality. " +
                                     details);
            return false;
        }
    }
    // Gives NO without an error when no known bit is set, e.g. a mask of 2. Gives YES when every
    // requested feature passed.
    return requested;
}

NSMutableDictionary OXFiOSDeviceInfo::deviceSpecificValues() const {
    // Every read and write of _deviceSpecificValues in this file takes this recursive mutex.
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _deviceSpecificValues;
}

void OXFiOSDeviceInfo::setDeviceSpecificValues(NSMutableDictionary deviceSpecificValues) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _deviceSpecificValues = std::move(deviceSpecificValues);
}

void OXFiOSDeviceInfo::setDeviceSpecificValue(const id& value, const std::string& key) {
    // An empty id is nil. Returning before the lock leaves any stored value for the key unchanged.
    if (!value.has_value()) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _deviceSpecificValues.setObject(value, key);
}

std::optional<float> OXFiOSDeviceInfo::storedNumber(const std::string& key) const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    const std::optional<double> number = plainOrBoxedNumber(_deviceSpecificValues.objectForKey(key));
    // A value no float holds (NaN, infinite, too large) would spoil every projection made from it.
    if (!number || !std::isfinite(*number) || std::fabs(*number) > std::numeric_limits<float>::max()) {
        // For example, a stored 1e39, NaN or string comes back as nil, and the caller uses its
        // default.
        return std::nullopt;
    }
    return static_cast<float>(*number);
}

float OXFiOSDeviceInfo::horizontalCameraFieldOfView() const {
    const std::optional<float> stored = storedNumber(kHorizontalCameraFieldOfViewKey);
    // Without a usable override, the estimate from the machine-name table is used; a stored 0 is
    // returned as it is.
    return stored ? *stored : deviceFieldOfView();
}

float OXFiOSDeviceInfo::cameraZoomFactor() const {
    // Follows the same rule: a missing, non-numeric or out-of-range value gives 1.
    return storedNumber(kCameraZoomFactorKey).value_or(1.0f);
}
