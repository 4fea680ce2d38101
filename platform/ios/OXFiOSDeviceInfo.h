#pragma once

// What the SDK knows of the device it runs on: the machine name ("iPhone10,3") and a readable
// name ("iPhoneX"), the iOS version, the family (iPhone, iPad, iPod, simulator), how its
// generation compares with a given one, whether it is 64-bit, estimates of its screen and
// camera, and whether it meets what a feature requires.
//
// The class methods ask the system each time and may be called from any thread. An instance
// holds device-specific values that override the estimates ("horizontalCameraFieldOfView",
// "cameraZoomFactor"; NSNumber or plain numbers), under @synchronized(self). A stored value that
// is no finite number a float holds is read as absent.

#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSMutableDictionary.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <optional>
#include <string>
#include <vector>

// Device generations: a family and a major number, some with a minor part.
inline constexpr char kOXFiOSDeviceGeneration_iPod1[] = "iPod1";
inline constexpr char kOXFiOSDeviceGeneration_iPod2[] = "iPod2";
inline constexpr char kOXFiOSDeviceGeneration_iPod3[] = "iPod3";
inline constexpr char kOXFiOSDeviceGeneration_iPod4[] = "iPod4";
inline constexpr char kOXFiOSDeviceGeneration_iPod5[] = "iPod5";
inline constexpr char kOXFiOSDeviceGeneration_iPod6[] = "iPod7";
inline constexpr char kOXFiOSDeviceGeneration_iPhone3GS[] = "iPhone2";
inline constexpr char kOXFiOSDeviceGeneration_iPhone4[] = "iPhone3";
inline constexpr char kOXFiOSDeviceGeneration_iPhone4s[] = "iPhone4";
inline constexpr char kOXFiOSDeviceGeneration_iPhone5[] = "iPhone5";
inline constexpr char kOXFiOSDeviceGeneration_iPhone5c[] = "iPhone5,3";
inline constexpr char kOXFiOSDeviceGeneration_iPhone5s[] = "iPhone6";
inline constexpr char kOXFiOSDeviceGeneration_iPhone6[] = "iPhone7,2";
inline constexpr char kOXFiOSDeviceGeneration_iPhone6Plus[] = "iPhone7,1";
inline constexpr char kOXFiOSDeviceGeneration_iPhone6s[] = "iPhone8,1";
inline constexpr char kOXFiOSDeviceGeneration_iPhone6sPlus[] = "iPhone8,2";
inline constexpr char kOXFiOSDeviceGeneration_iPhoneSE[] = "iPhone8,4";
inline constexpr char kOXFiOSDeviceGeneration_iPad1[] = "iPad1";
inline constexpr char kOXFiOSDeviceGeneration_iPad2[] = "iPad2";
inline constexpr char kOXFiOSDeviceGeneration_iPad3[] = "iPad3";
inline constexpr char kOXFiOSDeviceGeneration_iPad4[] = "iPad3,4";
inline constexpr char kOXFiOSDeviceGeneration_iPad5[] = "iPad4,1";
inline constexpr char kOXFiOSDeviceGeneration_iPad6[] = "iPad5";
inline constexpr char kOXFiOSDeviceGeneration_iPadPro[] = "iPad6";
inline constexpr char kOXFiOSDeviceGeneration_iPadMini1[] = "iPad2,5";
inline constexpr char kOXFiOSDeviceGeneration_iPadMini2[] = "iPad4,4";
inline constexpr char kOXFiOSDeviceGeneration_iPadMini4[] = "iPad5";

inline constexpr char kOXFiOSVersion_5[] = "5";
inline constexpr char kOXFiOSVersion_6[] = "6";
inline constexpr char kOXFiOSVersion_7[] = "7";
inline constexpr char kOXFiOSVersion_8[] = "8";
inline constexpr char kOXFiOSVersion_9[] = "9";
inline constexpr char kOXFiOSVersion_10[] = "10";

enum OXFiOSDeviceType : NSUInteger {
    OXFiOSDeviceTypeiPhone = 0,
    OXFiOSDeviceTypeiPad = 1,
    OXFiOSDeviceTypeiPod = 2,
    OXFiOSDeviceTypeSimulator = 3,
};

// Bits of the mask of isDeviceSupportedForRequiredFeatures.
enum OXFRequiredFeatures : NSUInteger {
    OXFRequiredFeatureImageTracking = 1,
    OXFRequiredFeatureInstantTracking = 4,
    OXFRequiredFeatureObjectTracking = 8,
    OXFRequiredFeatureGeo = 64,
};

class OXFiOSDeviceInfo : public virtual NSObject {
public:
    // No device-specific values yet.
    OXFiOSDeviceInfo();

    // The system's "hw.machine", such as "iPhone10,3"; "" when the system does not answer.
    static std::string deviceMachineName();
    // The readable name of a known machine ("iPhoneX"), otherwise the machine name.
    static std::string fullDeviceName();
    static std::string iOSVersion();
    // Whether the iOS version, with numbers compared as numbers, is `version` or later.
    static bool isAboveOrEqualToiOSVersion(const std::string& version);

    static bool isiPhone();
    static bool isiPad();
    static bool isiPod();
    // YES on the simulator, whose machine name is "i386" or "x86_64".
    static bool isSimulator();
    // Whether the readable name names an iPhone, iPad or iPod; NO for another type.
    static bool isCurrentDeviceTypeOf(OXFiOSDeviceType type);
    // YES for a 64-bit ARM processor or the simulator's x86 one.
    static bool is64BitDevice();

    // Same family as `generation` and a major number at least as large: "iPhone5,1" is newer
    // than "iPhone5", "iPhone4,1" is not, and no iPhone is newer than an iPad generation.
    static bool isCurrentDeviceNewerThanDeviceGeneration(const std::string& generation);
    // Newer than (or as new as) at least one of `generations`.
    static bool isDeviceGenerationSupported(const std::vector<std::string>& generations);
    // Whether the major part of `version` (the whole of a version without ".") is above 5.
    static bool isIOSupported(const std::string& version);

    static bool isDeviceCameraAvailable();
    static bool isDeviceHeadingAvailable();
    // Heading and camera available.
    static bool isCurrentDeviceAREnabled();
    // Camera available and a device newer than an iPhone 3GS, iPod 4 or iPad 2.
    static bool isCurrentDeviceIREnabled();
    // modes[0]: supported iOS and AR enabled; modes[1]: supported iOS and IR enabled. Nothing
    // without a pointer.
    static void supportedARModesForDevice(bool* modes);

    // iPod for a name starting "iPod", iPhone for "iPhone", iPad otherwise.
    static OXFiOSDeviceType deviceTypeFromMachineName(const std::string& machineName);
    // For an iPad: "4" when `deviceVersion` is "3" or "4", nil otherwise; for others "1".
    static std::optional<std::string> deviceGenerationDelimiterForDeviceType(OXFiOSDeviceType type,
                                                                            const std::string& deviceVersion);

    // The camera's horizontal field of view in degrees, estimated from the machine name.
    static float deviceFieldOfView();
    // The horizontal field of view in degrees of the active format of the first built-in
    // wide-angle back camera; 0 when the device has none.
    static float backCameraFieldOfView();
    // The diagonal of the screen in inches, estimated from the readable name.
    static double physicalScreenSize();
    // How much larger things must be drawn on this screen to look as large as on a 4-inch
    // 640 x 1136 one at 326 pixels per inch; 1 without a main screen or with an empty one.
    static double deviceSpecificGlobalScalingFactor();

    // Whether the device meets what each feature of the mask (OXFRequiredFeatures) requires.
    // On NO, `error` (when given) says why, in the domain "com.ovrix.vistrel.PublicAPIUsage":
    // 983 for an empty mask, 980 image tracking, 981 instant or object tracking, 982 geo; a
    // mask of none of the four features answers NO without an error.
    static bool isDeviceSupportedForRequiredFeatures(NSUInteger requiredFeatures, NSError* error = nullptr);

    NSMutableDictionary deviceSpecificValues() const;
    void setDeviceSpecificValues(NSMutableDictionary deviceSpecificValues);
    // Stores `value` under `key`; a nil value is ignored.
    void setDeviceSpecificValue(const id& value, const std::string& key);
    // The stored "horizontalCameraFieldOfView" number, else deviceFieldOfView().
    float horizontalCameraFieldOfView() const;
    // The stored "cameraZoomFactor" number, else 1.
    float cameraZoomFactor() const;

private:
    std::optional<float> storedNumber(const std::string& key) const;

    NSMutableDictionary _deviceSpecificValues;
};
