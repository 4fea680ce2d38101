#pragma once

#include <string>

namespace ovrix::sdk {

// What the cloud recognition server says about a recognized target.
class TargetInformations {
public:
    virtual ~TargetInformations() = default;

    virtual std::string getName() const = 0;
    virtual int getRating() const = 0;
    // In millimetres; -1 when the server gave none.
    virtual int getPhysicalHeight() const = 0;
};

}  // namespace ovrix::sdk
