/*
 * Gathers an NSArray's string elements into a sorted set; duplicates collapse and non-string
 * elements are skipped.
 */
#include "api/tracking/NSArray_CppSetConversion.h"

std::set<std::string> NSArray_CppSetConversion::toCppStringSet(const NSArray& self) {
    std::set<std::string> names;
    for (const id& element : self) {
        if (const auto* name = std::any_cast<std::string>(&element)) {
            names.insert(*name);
        }
    }
    return names;
}
