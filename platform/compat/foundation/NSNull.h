#pragma once

// The object that stands for "nothing" inside collections, which cannot hold nil (a JSON null
// reads as one). Every NSNull is the same.

class NSNull {
public:
    static NSNull null() { return NSNull(); }
};

inline bool operator==(const NSNull&, const NSNull&) {
    return true;
}
