#pragma once

// How the tracker manager sets up a cloud recognition service: the server (a region key or the
// base URL of a server of one's own) and an optional solver for a recognized target that
// conflicts with the one being tracked. A plain value object: one thread at a time.

#include "platform/compat/foundation/NSDictionary.h"
#include "platform/compat/foundation/NSObject.h"

#include <functional>
#include <optional>
#include <string>

namespace ovrix::sdk {
class CloudRecognitionServiceConfiguration;
}

// Server URL values that select a region's server.
inline constexpr char OXCloudRecognitionServerURL_Europe[] = "CloudRecognitionServerURL_Europe";
inline constexpr char OXCloudRecognitionServerURL_Americas[] = "CloudRecognitionServerURL_Americas";

class OXCloudRecognitionServiceConfiguration : public virtual NSObject {
public:
    // Resolve with the dictionary of the target to keep; any thread, also later.
    using ResolveBlock = std::function<void(const NSDictionary& targetToKeep)>;
    // Receives the target informations (name, rating, physicalHeight under the keys of
    // OXCloudRecognitionServiceResponse) of the current and the newly recognized target, on the
    // thread where the service meets the conflict.
    using TargetConflictSolver =
        std::function<void(const NSDictionary& first, const NSDictionary& second, ResolveBlock resolve)>;

    OXCloudRecognitionServiceConfiguration() = default;

    // OXCloudRecognitionServerURL_Europe. Nil selects the Europe server too.
    const std::optional<std::string>& cloudRecognitionServerURL() const { return _cloudRecognitionServerURL; }
    void setCloudRecognitionServerURL(std::optional<std::string> url) { _cloudRecognitionServerURL = std::move(url); }
    // Nil.
    const TargetConflictSolver& cloudRecognitionTargetConflictSolver() const { return _cloudRecognitionTargetConflictSolver; }
    void setCloudRecognitionTargetConflictSolver(TargetConflictSolver solver) {
        _cloudRecognitionTargetConflictSolver = std::move(solver);
    }

    // The SDK's side (category CPPConversion): the server URL, then, when a solver is set, a
    // solver that hands the SDK the first target unless the app resolves with a dictionary whose
    // name is the second target's. The solver given is the one set now.
    void applyToUnderlyingCloudRecognitionServiceConfiguration(
        ovrix::sdk::CloudRecognitionServiceConfiguration& configuration) const;

private:
    std::optional<std::string> _cloudRecognitionServerURL = std::string(OXCloudRecognitionServerURL_Europe);
    TargetConflictSolver _cloudRecognitionTargetConflictSolver;
};
