#pragma once

// Stand-ins for the trackers' target classes: each implements its public interface, as the
// real ones do, and carries a number to tell them apart.

#include "sdk/tracking/ImageTarget.h"
#include "sdk/tracking/InitializationPose.h"
#include "sdk/tracking/InstantTarget.h"
#include "sdk/tracking/ObjectTarget.h"
#include "sdk/tracking/Plane.h"

namespace ovrix::sdk::test {

template <typename Interface>
class FakeTarget : public Interface {
public:
    explicit FakeTarget(int number = 0) : number(number) {}
    int number;
};

using FakeImageTarget = FakeTarget<ImageTarget>;
using FakeObjectTarget = FakeTarget<ObjectTarget>;
using FakeInstantTarget = FakeTarget<InstantTarget>;
using FakeInitializationPose = FakeTarget<InitializationPose>;
using FakePlane = FakeTarget<Plane>;

}  // namespace ovrix::sdk::test
