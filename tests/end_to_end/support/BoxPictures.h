#pragma once

// The photographs of the picture-tracking runs: Debian's opencv-doc sample box.png as the
// target, over its box_in_scene.png as the backdrop, mirrored so that the box it shows is not a
// second copy of the target. The engine runs its background work inline, so that the frames
// between events do not depend on the machine's speed.

#include "tests/scene/PictureTrackingRun.h"

#include <filesystem>
#include <string>

namespace ovrix::test {

inline const std::string kOpenCvDocPictures = "/usr/share/doc/opencv-doc/examples/data/";

inline bool boxPicturesInstalled() {
    return std::filesystem::exists(kOpenCvDocPictures + "box.png") &&
           std::filesystem::exists(kOpenCvDocPictures + "box_in_scene.png");
}

inline PictureTrackingRun::Setup boxSetup(const std::string& workDirectory, bool nv21) {
    PictureTrackingRun::Setup setup;
    setup.workDirectory = workDirectory;
    setup.targetFile = kOpenCvDocPictures + "box.png";
    setup.target = loadGreyImage(setup.targetFile);
    setup.backdrop = loadGreyImage(kOpenCvDocPictures + "box_in_scene.png").mirrored();
    setup.nv21 = nv21;
    setup.synchronousEngine = true;
    return setup;
}

}  // namespace ovrix::test
