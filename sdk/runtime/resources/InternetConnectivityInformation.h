#pragma once

#include <cstdint>

namespace ovrix::universal_sdk {

enum NetworkStatus : int32_t {
    NotReachable = 0,
    ReachableViaWiFi = 1,
    ReachableViaCellular = 2,
};

// What the resource manager knows of the device's connection; it words the error of a failed
// transfer after it.
class InternetConnectivityInformation {
public:
    InternetConnectivityInformation(bool connectionRequired, NetworkStatus status)
        : _connectionRequired(connectionRequired), _networkStatus(status) {}

    bool isConnectionRequired() const { return _connectionRequired; }
    NetworkStatus getNetworkStatus() const { return _networkStatus; }

private:
    bool _connectionRequired;
    NetworkStatus _networkStatus;
};

}  // namespace ovrix::universal_sdk
