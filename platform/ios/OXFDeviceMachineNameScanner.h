#pragma once

// Splits a device's machine name such as "iPhone10,3" into its family ("iPhone", the text
// before the first decimal digit) and its major number ("10", the digits after the family in
// the part before the last ","). Generation names ("iPhone5", "iPad3,4") read the same way.

#include "platform/compat/foundation/NSObject.h"

#include <string>

class OXFDeviceMachineNameScanner : public virtual NSObject {
public:
    // Writes the family into `familyName` (when given) and answers YES when there is one; the
    // out string is left alone otherwise.
    static bool scanDeviceFamilyNameIntoString(std::string* familyName, const std::string& machineName);
    // Writes the major number into `majorNumber` (when given) and answers YES when both the
    // family and the number are there; the out string is left alone otherwise.
    static bool scanMajorDeviceFamilyNumberIntoString(std::string* majorNumber, const std::string& machineName);
};
