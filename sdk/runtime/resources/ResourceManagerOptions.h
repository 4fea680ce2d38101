#pragma once

#include "sdk/runtime/resources/SecondsClock.h"

#include <chrono>
#include <string>

namespace ovrix::universal_sdk {

// Settings of the resource manager that its owner may change; the defaults are what the SDK
// runs with.
struct ResourceManagerOptions {
    // Completion and stored times, cache ages and the block after a failure.
    SecondsClock clock = systemSeconds;
    // A PEM file of certificate authorities that replaces the system's trust store for every
    // transfer (a private server's own authority); empty keeps the system's store. Peer and
    // host are verified either way.
    std::string trustedCertificatesFile;
    // A transfer that receives nothing for this long fails, so that one silent server cannot
    // hold up every later download.
    std::chrono::seconds stallTimeout{30};
};

}  // namespace ovrix::universal_sdk
