/*
 * Records and looks up an object's optional selectors in a vector guarded by its own mutex, so
 * declarations and queries may come from any thread.
 */
#include "platform/compat/foundation/NSObject.h"

#include <algorithm>
#include <utility>

bool NSObject::respondsToSelector(std::string_view selector) const {
    std::lock_guard<std::mutex> lock(_selectorsMutex);
    return std::find(_selectors.begin(), _selectors.end(), selector) != _selectors.end();
}

void NSObject::addSelector(std::string selector) {
    std::lock_guard<std::mutex> lock(_selectorsMutex);
    // Duplicates are skipped.
    if (std::find(_selectors.begin(), _selectors.end(), selector) == _selectors.end()) {
        _selectors.push_back(std::move(selector));
    }
}
