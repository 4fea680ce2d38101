/*
 * Keeps the name, rating and physical height of one recognized target as values fixed at
 * construction and returns them unchanged, the name as a copy.
 */
#pragma once

#include "sdk/tracking/cloud/TargetInformations.h"

#include <string>

namespace ovrix::universal_sdk {

class TargetInformationsInternal : public ovrix::sdk::TargetInformations {
public:
    TargetInformationsInternal(std::string name, int rating, int physicalHeight);

    std::string getName() const override { return _name; }
    int getRating() const override { return _rating; }
    int getPhysicalHeight() const override { return _physicalHeight; }

private:
    std::string _name;
    int _rating;
    int _physicalHeight;
};

}  // namespace ovrix::universal_sdk
