/*
 * Turns the video camera's delegate calls into calls of the three blocks given at construction,
 * skipping any block that is empty, and converts each sample's presentation time to nanoseconds on
 * the way.
 */
#include "platform/ios/camera/OXVideoCameraDelegateConnector.h"

#include <cstdio>
#include <limits>
#include <string>
#include <utility>

OXVideoCameraDelegateConnector::OXVideoCameraDelegateConnector(ConfigurationHandler configurationHandler,
                                                               UpdateHandler updateHandler, ErrorHandler errorHandler)
    : _configurationHandler(std::move(configurationHandler)),
      _updateHandler(std::move(updateHandler)),
      _errorHandler(std::move(errorHandler)) {}

// A zero or negative timescale would divide by zero or flip the sign, so it gives 0 instead.
std::int64_t OXVideoCameraDelegateConnector::nanosecondsFromTime(CMTime time) {
    if (time.timescale <= 0) {
        return 0;
    }
    // The 128-bit product cannot overflow, since a 64-bit value times 10^9 stays far below 2^127;
    // for example, value 1001 at timescale 30000 gives 1001·10^9/30000 = 33366666, truncated
    // toward zero.
    const __int128 nanoseconds = static_cast<__int128>(time.value) * 1000000000 / time.timescale;
    if (nanoseconds > std::numeric_limits<std::int64_t>::max()) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (nanoseconds < std::numeric_limits<std::int64_t>::min()) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(nanoseconds);
}

// The line is printed even when no error block is set.
void OXVideoCameraDelegateConnector::videoCamera(OXVideoCamera*, const NSError& error) {
    const std::string line = "video camera runtime error: " + error.localizedDescription() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    if (_errorHandler) {
        _errorHandler(error);
    }
}

void OXVideoCameraDelegateConnector::videoCamera(OXVideoCamera*, CGSize size) {
    if (_configurationHandler) {
        _configurationHandler(size);
    }
}

// The pixel buffer is passed through by reference; only the timestamp is converted.
void OXVideoCameraDelegateConnector::videoCamera(OXVideoCamera*, const CVPixelBufferRef& imageBuffer,
                                                 std::int64_t frameId, CMTime presentationTimestamp) {
    if (_updateHandler) {
        _updateHandler(frameId, imageBuffer, nanosecondsFromTime(presentationTimestamp));
    }
}
