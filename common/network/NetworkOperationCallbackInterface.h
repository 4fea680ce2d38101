#pragma once

namespace ovrix::common_code {

class NetworkOperation;

// How an operation tells its owner that it has finished its work.
class NetworkOperationCallbackInterface {
public:
    virtual ~NetworkOperationCallbackInterface() = default;

    // Called on the operation's own thread, as the last thing it does.
    virtual void networkOperationFinishedWork(NetworkOperation* operation) = 0;
};

}  // namespace ovrix::common_code
