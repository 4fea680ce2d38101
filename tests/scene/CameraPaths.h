#pragma once

// The scenes of the end-to-end runs and the camera paths through them, frame by frame.
//
// Image tracking: a picture target (its longer side one unit, centred on the world origin in
// the plane z = 0, texture x along world x, texture y along world y) over a backdrop photograph.
// Instant tracking: a floor (the plane z = 0, world z up) tiled with a photograph and a box
// standing on it, seen by a camera held about a unit above it.

#include "tests/scene/SceneGeometry.h"
#include "tests/scene/SceneRenderer.h"

#include <vector>

namespace ovrix::test {

struct Shot {
    Pose pose;
    FrameLook look;
};

// The picture `target` as a surface: centred on the origin, its longer side one unit long.
Surface pictureSurface(const GreyImage& target);

// The camera pose that shows the picture's centre at image position (u, v) (pixels) `depth`
// units in front of the camera, turned by `tilt` radians about the axis at `direction` radians
// in the picture's plane, then by `roll` radians about the optical axis.
Pose pictureShot(const PinholeCamera& camera, double u, double v, double depth, double tilt, double direction,
                 double roll);

// The image-tracking sequence, 300 frames, every point of the picture moving at most 12 pixels
// from one frame to the next: the picture enters from the left at 2.5 units (frames 0-39),
// the camera approaches to 1.8 units (40-74), tilts to 35 degrees (75-99), rolls 30 degrees
// (100-129), eases back to 15 and 10 degrees (130-144), moves sideways by up to 11 pixels a
// frame (145-184); the picture leaves to the right at 12 pixels a frame (185-225), stays out of
// view for 20 frames, comes back at the same speed (246-286) and stays (287-299). Exposure
// drifts between 0.85 and 1.15 with an offset of up to 5 grey levels; noise of 2 grey levels.
std::vector<Shot> pictureSequence(const PinholeCamera& camera);

// A picture held still 2.5 units in front of the camera, tilted 20 degrees, while the view
// moves: the picture whole in view near the frame's right edge for 8 frames, then leaving to the
// right at `speed` pixels a frame until it has gone, out of view for 4 frames, coming back at the
// same speed, and holding 12 frames once whole in view again.
std::vector<Shot> pictureLeavingAndReturning(const PinholeCamera& camera, double speed);

// A picture shown to the camera and looked away from, as an app's user does: held 2.2 units in
// front of the camera for 4 frames, approached to 1.8 units (frames 4-15), tilted 25 degrees
// (16-25), rolled 20 degrees (26-35), eased back to 15 and 10 degrees (36-41); then leaving to
// the right at `speed` pixels a frame until it has gone, out of view for 4 frames, coming back at
// the same speed and holding 6 frames where it was. Noise of 2 grey levels.
std::vector<Shot> pictureShownAndLookedAwayFrom(const PinholeCamera& camera, double speed);

// The floor and the box on it: the floor tiled with `floorTexture` (a tile 2.4 x 1.92 units),
// the box 0.5 units wide and 0.35 high with `boxTexture` on its sides and top, standing at (0, 2).
std::vector<Surface> floorWithBox(const GreyImage& floorTexture, const GreyImage& boxTexture);

// `frames` frames of a camera 1.1 units above the floor looking 40 degrees down at the box,
// starting `startOffset` units to the right of the first run's start, moving sideways and
// forward by about 0.6 and 0.4 units over the run; noise of 2 grey levels.
std::vector<Shot> floorSequence(int frames, double startOffset = 0.0);

}  // namespace ovrix::test
