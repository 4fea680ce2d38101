// The device's attitude as the camera pose above the instant-tracking plane: what the trackers,
// the initialiser and the service's orientation pose receive, the platform's own form of the same
// computation, the attitudes that are ignored, and gravity for the plane detection. Eigen's
// angle-axis rotations are the reference.
#include "engine/service/PaviskIr3dService.h"

#include "tests/engine/service/support/ServiceDoubles.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

// π in double precision, for turning degrees into radians in the expected values.
constexpr double kTestPi = 3.14159265358979323846;

using Rows = std::array<std::array<float, 3>, 3>;

// Keeps a copy of the orientation it is given.
class OrientationCopyingTracker : public test::RecordingTracker {
public:
    explicit OrientationCopyingTracker(std::vector<std::string>& journal)
        : RecordingTracker("T", TrackerType::InitializedMap, 1, true, journal) {}
    // Calls the recording base first so the journal still logs the call, then keeps all 16 floats.
    void updateOrientation(float* matrix) override {
        RecordingTracker::updateOrientation(matrix);
        seen.assign(matrix, matrix + 16);
    }
    std::vector<float> seen;
};

class OrientationCopyingInitializer : public test::RecordingInitializer {
public:
    explicit OrientationCopyingInitializer(std::vector<std::string>& journal) : RecordingInitializer(1, 1, journal) {}
    // The same copy for the initializer, so the tests can check that both receive identical
    // matrices.
    void updateOrientation(float* matrix) override {
        RecordingInitializer::updateOrientation(matrix);
        seen.assign(matrix, matrix + 16);
    }
    std::vector<float> seen;
};

// 16 floats of the column-major attitude with rotation `rotation`, the device at (x, y) and
// `height` above the ground.
std::unique_ptr<float[]> attitudeOf(const Eigen::Matrix3d& rotation, float height, float x = 0.0f, float y = 0.0f) {
    // Column-major: row r, column c of the rotation lands at 4c + r and the translation at 12, 13,
    // 14; for example rotation(1, 0) goes to a[1] and the height to a[14].
    auto a = std::make_unique<float[]>(16);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            a[static_cast<std::size_t>(4 * c + r)] = static_cast<float>(rotation(r, c));
        }
    }
    a[12] = x;
    a[13] = y;
    a[14] = height;
    a[15] = 1.0f;
    return a;
}

Eigen::Matrix3d turnAbout(const Eigen::Vector3d& axis, double degrees) {
    // Degrees to radians about the normalised axis, so callers may pass any nonzero axis such as
    // (1, 1, 1).
    return Eigen::AngleAxisd(degrees / 180.0 * kTestPi, axis.normalized()).toRotationMatrix();
}

class PaviskIr3dServiceOrientation : public ::testing::Test {
protected:
    PaviskIr3dServiceOrientation() {
        // The tracker and the initializer both sit in the service's tracker manager, so one
        // updateOrientation reaches both, and they share the journal.
        service.trackerManager.trackers.push_back(tracker);
        service.trackerManager.initializer = initializer;
    }

    std::vector<std::string> journal;
    std::shared_ptr<OrientationCopyingTracker> tracker = std::make_shared<OrientationCopyingTracker>(journal);
    std::shared_ptr<OrientationCopyingInitializer> initializer =
        std::make_shared<OrientationCopyingInitializer>(journal);
    PaviskIr3dService service{true};
};

TEST_F(PaviskIr3dServiceOrientation, TheAttitudeBecomesTheCameraPoseAboveThePlane) {
    struct Case {
        const char* name;
        Eigen::Matrix3d attitude;
        double planeDegrees;
        bool frontCamera;
        Rows rows;
        float height;
    };
    const Eigen::Vector3d y = Eigen::Vector3d::UnitY();
    const float half = 0.5f;
    const float root = std::sqrt(3.0f) / 2.0f;
    // Expected rows are the turn about X by the plane angle: at 60 degrees cos is 0.5 and sin is
    // √3/2, and the height is 1.5 / cos 60° = 3.0; the front camera turns the level pose half
    // round X, giving diag(1, −1, −1).
    const Case cases[] = {
        {"level", Eigen::Matrix3d::Identity(), 0.0, false, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 1.5f},
        {"plane at 60", Eigen::Matrix3d::Identity(), 60.0, false,
         {{{1, 0, 0}, {0, half, -root}, {0, root, half}}}, 3.0f},
        // Dividing by cos(90 degrees) would send the camera to infinity: the height stays.
        {"plane at 90", Eigen::Matrix3d::Identity(), 90.0, false, {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}}, 1.5f},
        {"sideways, plane at 90", turnAbout(y, 90.0), 90.0, false, {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}}, 1.5f},
        {"front camera", Eigen::Matrix3d::Identity(), 0.0, true, {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.deliveredFrames.cameraPosition =
            c.frontCamera ? ovrix::sdk::CameraPosition::Front : ovrix::sdk::CameraPosition::Back;
        service.setInstantTrackingPlaneOrientation(c.planeDegrees);
        // Every case gives a height of 1.5 with the device at (0, 0).
        service.updateOrientation(attitudeOf(c.attitude, 1.5f));

        ASSERT_EQ(tracker->seen.size(), 16u);
        EXPECT_EQ(initializer->seen, tracker->seen);
        const std::vector<float>& out = tracker->seen;
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col) {
                // The output is read row-major, element 4r + col being row r, column col, unlike
                // the column-major input, so the translation column sits at 3, 7, 11.
                EXPECT_NEAR(out[static_cast<std::size_t>(4 * r + col)], c.rows[r][col], 1e-6f) << r << ", " << col;
            }
        }
        EXPECT_EQ(out[3], 0.0f);
        EXPECT_EQ(out[7], 0.0f);
        EXPECT_NEAR(out[11], c.height, 1e-5f);
        EXPECT_EQ(out[12], 0.0f);
        EXPECT_EQ(out[13], 0.0f);
        EXPECT_EQ(out[14], 0.0f);
        EXPECT_EQ(out[15], 1.0f);

        ASSERT_TRUE(service.orientationPoseSet);
        // The service's own orientation pose carries the same rotation and the translation (0, 0,
        // height).
        const TooN::Matrix<3, 3, float> rotation = service.orientationPose.get_rotation().get_matrix();
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col) {
                EXPECT_NEAR(rotation(r, col), c.rows[r][col], 1e-6f) << r << ", " << col;
            }
        }
        const TooN::Vector<3, float> t = service.orientationPose.get_translation();
        EXPECT_EQ(t[0], 0.0f);
        EXPECT_EQ(t[1], 0.0f);
        EXPECT_NEAR(t[2], c.height, 1e-5f);

        // The platform's own form gives the same pose for the back camera.
        if (!c.frontCamera) {
            std::unique_ptr<float[]> same = attitudeOf(c.attitude, 1.5f);
            // The platform's form works in place on the array it is handed.
            calculateInstantTrackingPlaneFromSensors(same.get(), c.planeDegrees);
            for (std::size_t i = 0; i < 16; ++i) {
                EXPECT_NEAR(same[i], out[i], 1e-6f) << i;
            }
        }
    }
}

// The pose worked out with Eigen's rotations, in double precision.
Eigen::Matrix4d referencePlanePose(const float* a, double planeDegrees, bool frontCamera) {
    // A 4×4 homogeneous turn about an axis through the origin, so multiplying on the right leaves
    // the translation column unchanged.
    const auto turn = [](const Eigen::Vector3d& axis, double angle) {
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, axis).toRotationMatrix();
        return m;
    };
    Eigen::Matrix4d attitude;
    // Reads the column-major input, the layout attitudeOf writes.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            attitude(r, c) = a[4 * c + r];
        }
    }
    // The height at (2, 3) is kept aside and cleared, along with (3, 2), before the angles are
    // read.
    const double height = attitude(2, 3);
    attitude(2, 3) = 0.0;
    attitude(3, 2) = 0.0;
    Eigen::Matrix4d angles = attitude.transpose();
    // Sideways when the third column's x part outweighs its y part, |a[8]| > |a[9]|; the angles
    // are then read after a −90° turn about Z.
    const bool sideways = std::abs(a[8]) > std::abs(a[9]);
    if (sideways) {
        angles = angles * turn(Eigen::Vector3d::UnitZ(), -kTestPi / 2.0);
    }
    // Roll, pitch and yaw as read from R = Rz(γ)·Ry(β)·Rx(α): α from the last two entries of row
    // 2, β from its first, γ from rows 0 and 1 of column 0.
    const double alpha = std::atan2(angles(2, 1), angles(2, 2));
    const double beta = std::atan2(-angles(2, 0), std::hypot(angles(2, 1), angles(2, 2)));
    double gamma = std::atan2(angles(1, 0), angles(0, 0));
    const double theta = planeDegrees / 180.0 * kTestPi;
    Eigen::Matrix4d out = attitude;
    // The front camera adds a half turn about X plus twice β, or plus twice α after a turn by β
    // about Y when sideways, and mirrors the yaw; for the level pose β is 0, giving diag(1, −1,
    // −1).
    if (frontCamera) {
        if (sideways) {
            out = out * turn(Eigen::Vector3d::UnitY(), beta);
        }
        out = out * turn(Eigen::Vector3d::UnitX(), (sideways ? 2.0 * alpha : 2.0 * beta) + kTestPi);
        gamma = -gamma;
    }
    // Then the yaw about Z and the plane angle about X, applied in that order on the right.
    out = out * turn(Eigen::Vector3d::UnitZ(), gamma) * turn(Eigen::Vector3d::UnitX(), theta);
    // The height over |cos(θ − α)|: level with a plane at 60 degrees, 1.5 / 0.5 = 3.0.
    out(2, 3) = height / std::abs(std::cos(theta - alpha));
    return out;
}

TEST_F(PaviskIr3dServiceOrientation, TiltedAttitudesAgreeWithEigensRotations) {
    struct Case {
        const char* name;
        Eigen::Matrix3d attitude;
        bool sideways;
        double planeDegrees;
    };
    const Case cases[] = {
        {"pitched", turnAbout({1.0, 0.2, 0.0}, 25.0), false, 20.0},
        {"rolled", turnAbout({0.3, 1.0, 0.1}, 70.0), true, -35.0},
        {"turned", turnAbout({0.2, 0.3, 1.0}, 115.0), true, 20.0},
        {"askew", turnAbout({1.0, 1.0, 1.0}, 50.0), true, 45.0},
    };
    for (const Case& c : cases) {
        for (const bool front : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (front ? ", front camera" : ""));
            const std::unique_ptr<float[]> given = attitudeOf(c.attitude, 1.2f, 0.3f, -0.4f);
            // Three of the four attitudes take the sideways branch; the assertion keeps each case
            // on the branch its flag names.
            ASSERT_EQ(std::abs(given[8]) > std::abs(given[9]), c.sideways);
            // The reference is built from its own copy, since the array handed to the service is
            // moved into the call.
            const Eigen::Matrix4d expected = referencePlanePose(given.get(), c.planeDegrees, front);

            service.deliveredFrames.cameraPosition =
                front ? ovrix::sdk::CameraPosition::Front : ovrix::sdk::CameraPosition::Back;
            service.setInstantTrackingPlaneOrientation(c.planeDegrees);
            service.updateOrientation(attitudeOf(c.attitude, 1.2f, 0.3f, -0.4f));
            ASSERT_EQ(tracker->seen.size(), 16u);
            for (int r = 0; r < 4; ++r) {
                for (int col = 0; col < 4; ++col) {
                    // Tolerance 1e-5 against the double-precision reference, with the device at
                    // (0.3, −0.4) and 1.2 high.
                    EXPECT_NEAR(tracker->seen[static_cast<std::size_t>(4 * r + col)], expected(r, col), 1e-5)
                        << r << ", " << col;
                }
            }
            if (!front) {
                std::unique_ptr<float[]> platform = attitudeOf(c.attitude, 1.2f, 0.3f, -0.4f);
                calculateInstantTrackingPlaneFromSensors(platform.get(), c.planeDegrees);
                for (int r = 0; r < 4; ++r) {
                    for (int col = 0; col < 4; ++col) {
                        EXPECT_NEAR(platform[static_cast<std::size_t>(4 * r + col)], expected(r, col), 1e-5)
                            << r << ", " << col;
                    }
                }
            }
        }
    }
}

TEST_F(PaviskIr3dServiceOrientation, AttitudesWithoutAReadingAreIgnored) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        int element;  // -1: no matrix at all
        float value;
    };
    // No matrix, a zero or NaN first element, a NaN in the rotation, or an infinite height: none
    // may reach the trackers or set the orientation pose.
    const Case cases[] = {{"no matrix", -1, 0.0f}, {"first element 0", 0, 0.0f}, {"first element NaN", 0, nan},
                          {"a NaN", 6, nan},       {"an infinite height", 14, infinity}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<float[]> attitude;
        if (c.element >= 0) {
            attitude = attitudeOf(Eigen::Matrix3d::Identity(), 1.5f);
            attitude[static_cast<std::size_t>(c.element)] = c.value;
        }
        service.updateOrientation(std::move(attitude));
        // An empty journal means neither the tracker nor the initializer was called.
        EXPECT_TRUE(journal.empty());
        EXPECT_FALSE(service.orientationPoseSet);
    }
    // The platform's form is also given no matrix; the test goes on only if that call returns.
    calculateInstantTrackingPlaneFromSensors(nullptr, 30.0);
}

TEST(PaviskIr3dServiceGravity, ThePlaneOrientationTurnsGravityAboutX) {
    PaviskIr3dService service(true);
    service.setInstantTrackingPlaneOrientation(30.0);  // no plane detection to tell
    // The angle is kept even with no reconstruction service to pass gravity to.
    EXPECT_EQ(service.status.planeOrientation.load(), 30.0f);

    auto reconstruction = std::make_shared<test::RecordingReconstruction>();
    service.reconstructionService = reconstruction;
    for (const double degrees : {0.0, 30.0, 90.0, -45.0, 180.0}) {
        SCOPED_TRACE(degrees);
        service.setInstantTrackingPlaneOrientation(degrees);
        EXPECT_EQ(service.status.planeOrientation.load(), static_cast<float>(degrees));
        // Gravity is (0, 0, −1) turned about X by the plane angle, (0, sin θ, −cos θ): 90 degrees
        // gives (0, 1, 0) and 180 gives (0, 0, 1).
        const Eigen::Vector3f expected =
            Eigen::AngleAxisf(static_cast<float>(degrees / 180.0 * kTestPi), Eigen::Vector3f::UnitX()) *
            Eigen::Vector3f(0.0f, 0.0f, -1.0f);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(reconstruction->gravity[i], expected[i], 1e-6f) << i;
        }
    }
}

}  // namespace
}  // namespace keldra
