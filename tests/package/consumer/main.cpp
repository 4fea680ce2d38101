// An application outside the source tree: includes installed headers of each library and links
// the one SDK target.

#include "common/core/Error.h"
#include "engine/foundation/Image.h"
#include "engine/optimization/JacobianInitializer.h"
#include "sdk/runtime/services/ServiceIdentifier.h"

#include <cstdio>

int main() {
    const ovrix::sdk::Error error(1001, "com.ovrix.consumer", "installed SDK reached", nullptr, true);
    const unsigned char pixels[6] = {1, 2, 3, 4, 5, 6};
    const keldra::Image<unsigned char> image(3, 2, pixels, keldra::FrameColorSpace::Grey);
    const auto& camera = ovrix::universal_sdk::ServiceIdentifier::fromString("camera");
    // Headers that carry Eigen types reach the application with Eigen's include path.
    keldra::JacobianMatrix jacobian = keldra::JacobianMatrix::Zero(2, 3);

    const bool ok = error.getCode() == 1001 && image.width == 3 && image.height == 2 &&
                    *image.ptr(2, 1) == 6 && jacobian.cols() == 3 &&
                    camera == ovrix::universal_sdk::ServiceIdentifier::Camera;
    std::printf("consumer: %s\n", ok ? "ok" : "unexpected values");
    return ok ? 0 : 1;
}
