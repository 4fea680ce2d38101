#pragma once

#include <string>
#include <utility>

namespace keldra {

// The result of an engine operation or command: whether it did what was asked and, on most
// failures, why. A success carries an empty message.
struct ReturnStatus {
    bool success = false;
    std::string message;

    static ReturnStatus ok() { return {true, {}}; }
    static ReturnStatus failure(std::string reason) { return {false, std::move(reason)}; }
};

}  // namespace keldra
