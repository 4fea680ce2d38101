#pragma once

// The root class of the platform layer's Objective-C shaped classes.
//
// Two things of the Objective-C root object have no C++ counterpart and live here: the answer to
// `respondsToSelector:` for the optional methods of a protocol (a C++ class states the optional
// methods it implements with addSelector(), usually in its constructor), and the lock behind
// `@synchronized(object)`, a recursive mutex per object. Protocols and classes derive from
// NSObject virtually, so a class that adopts several protocols still has one root.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class NSObject {
public:
    NSObject() = default;
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;
    virtual ~NSObject() = default;

    // Whether the object implements the optional method `selector`, written as in Objective-C
    // ("captureManager:didStart:"). Any thread.
    bool respondsToSelector(std::string_view selector) const;

    // The lock of `@synchronized(self)`.
    std::recursive_mutex& synchronizedMutex() const { return _synchronized; }

protected:
    // Declares that this object implements the optional method `selector`.
    void addSelector(std::string selector);

private:
    mutable std::recursive_mutex _synchronized;
    mutable std::mutex _selectorsMutex;
    std::vector<std::string> _selectors;
};
