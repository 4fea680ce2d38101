/*
 * Reads the two leading parts of a machine name with plain character scans. familyLength() finds
 * where the first decimal digit starts, and both scanners build on it. Each scanner answers NO and
 * leaves its out string untouched when a part is missing.
 */
#include "platform/ios/OXFDeviceMachineNameScanner.h"

namespace {

bool isMachineNameDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t familyLength(const std::string& name) {
    std::size_t length = 0;
    while (length < name.size() && !isMachineNameDigit(name[length])) {
        ++length;
    }
    return length;
}

}  // namespace

bool OXFDeviceMachineNameScanner::scanDeviceFamilyNameIntoString(std::string* familyName,
                                                                 const std::string& machineName) {
    const std::size_t length = familyLength(machineName);
    // An empty name, or one that starts with a digit such as "10,3", has no family.
    if (length == 0) {
        return false;
    }
    if (familyName != nullptr) {
        *familyName = machineName.substr(0, length);
    }
    return true;
}

bool OXFDeviceMachineNameScanner::scanMajorDeviceFamilyNumberIntoString(std::string* majorNumber,
                                                                        const std::string& machineName) {
    // Without a ",", rfind gives npos and substr keeps the whole name. "iPad3,4" keeps "iPad3" and
    // yields "3", and "iPhone10,3" yields "10".
    const std::string beforeMinor = machineName.substr(0, machineName.rfind(','));
    const std::size_t begin = familyLength(beforeMinor);
    if (begin == 0) {
        return false;
    }
    std::size_t end = begin;
    while (end < beforeMinor.size() && isMachineNameDigit(beforeMinor[end])) {
        ++end;
    }
    if (end == begin) {
        return false;
    }
    if (majorNumber != nullptr) {
        *majorNumber = beforeMinor.substr(begin, end - begin);
    }
    return true;
}
