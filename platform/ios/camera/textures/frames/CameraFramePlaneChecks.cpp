#include "platform/ios/camera/textures/frames/CameraFramePlaneChecks.h"

namespace ovrix::universal_sdk {

std::uint64_t CameraFramePlaneChecks::bytesOf(std::int64_t rowBytes, std::int64_t rows) {
    return rowBytes > 0 && rows > 0 ? static_cast<std::uint64_t>(rowBytes) * static_cast<std::uint64_t>(rows) : 0;
}

bool CameraFramePlaneChecks::holds(const ovrix::sdk::CameraFramePlane& plane, std::uint64_t bytes) {
    return bytes == 0 || (plane.getData() != nullptr && plane.getDataSize() >= bytes);
}

std::string CameraFramePlaneChecks::planeMissingText(const char* frame,
                                                 const std::vector<ovrix::sdk::CameraFramePlane>& planes,
                                                 std::size_t index, std::uint64_t bytes) {
    std::string text = std::string(frame) + ": plane " + std::to_string(index) + " needs " + std::to_string(bytes) +
                       " bytes, ";
    if (index >= planes.size()) {
        return text + "but only " + std::to_string(planes.size()) + " plane(s) were given";
    }
    if (planes[index].getData() == nullptr) {
        return text + "but it has no data";
    }
    return text + "but it holds " + std::to_string(planes[index].getDataSize());
}

}  // namespace ovrix::universal_sdk
