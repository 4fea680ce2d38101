/*
 * Compares iOS version strings as text. Equality means an exact match or a prefix that ends at a
 * dot. Older and newer compare only the receiver's major part, numerically, against the whole
 * other version.
 */
#include "platform/ios/NSString_OXFiOSDeviceInfo.h"

#include "platform/compat/foundation/NSString_NSStringExtensionMethods.h"

namespace {

NSComparisonResult compareMajorPart(const std::string& self, const std::string& version) {
    return NSString_NSStringExtensionMethods::compare(self.substr(0, NSString_OXFiOSDeviceInfo::indexForMajorVersion(self)),
                                                      version, NSNumericSearch);
}

}  // namespace

NSUInteger NSString_OXFiOSDeviceInfo::indexForMajorVersion(const std::string& self) {
    const std::size_t dot = self.find('.');
    return dot == std::string::npos ? self.size() : dot;
}

bool NSString_OXFiOSDeviceInfo::isEqualToiOSVersion(const std::string& self, const std::string& version) {
    if (self == version) {
        return true;
    }
    // For example, "12.4" against "12": it is longer, starts with "12", and index 2 is '.', so the
    // two are equal. Against "1", index 1 is '2', so they are not.
    return self.size() > version.size() && self.compare(0, version.size(), version) == 0 && self[version.size()] == '.';
}

bool NSString_OXFiOSDeviceInfo::isOlderThaniOSVersion(const std::string& self, const std::string& version) {
    return compareMajorPart(self, version) == NSOrderedAscending;
}

bool NSString_OXFiOSDeviceInfo::isNewerThaniOSVersion(const std::string& self, const std::string& version) {
    return compareMajorPart(self, version) == NSOrderedDescending;
}
