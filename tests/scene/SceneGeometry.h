#pragma once

// The geometry the scene renderer and the scripted camera paths share: 3-vectors, rigid poses
// (camera from world), a pinhole camera without distortion, projected points. Plain doubles, so
// the scenes depend on nothing of the SDK or of a vision library.

#include <array>
#include <cmath>

namespace ovrix::test {

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator*(double s) const { return {x * s, y * s, z * s}; }
    double dot(const Vec3& o) const { return x * o.x + y * o.y + z * o.z; }
    Vec3 cross(const Vec3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    double norm() const { return std::sqrt(dot(*this)); }
    Vec3 normalized() const { return *this * (1.0 / norm()); }
};

struct Point2 {
    double x = 0.0;
    double y = 0.0;
};

// A rotation as a row-major 3 x 3 matrix.
struct Rotation {
    std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};

    Vec3 operator*(const Vec3& v) const {
        return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                m[6] * v.x + m[7] * v.y + m[8] * v.z};
    }
    Rotation operator*(const Rotation& o) const {
        Rotation r;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                r.m[i * 3 + j] = m[i * 3] * o.m[j] + m[i * 3 + 1] * o.m[3 + j] + m[i * 3 + 2] * o.m[6 + j];
            }
        }
        return r;
    }
    Rotation transposed() const { return {{m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}}; }

    // By `angle` radians about the unit `axis` (Rodrigues).
    static Rotation about(const Vec3& axis, double angle) {
        const Vec3 a = axis.normalized();
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        const double k = 1.0 - c;
        return {{c + a.x * a.x * k, a.x * a.y * k - a.z * s, a.x * a.z * k + a.y * s,  //
                 a.y * a.x * k + a.z * s, c + a.y * a.y * k, a.y * a.z * k - a.x * s,  //
                 a.z * a.x * k - a.y * s, a.z * a.y * k + a.x * s, c + a.z * a.z * k}};
    }
};

// Camera from world: a world point X lies at rotation * X + translation in the camera's frame
// (x right, y down, z along the optical axis).
struct Pose {
    Rotation rotation;
    Vec3 translation;

    Vec3 operator*(const Vec3& world) const { return rotation * world + translation; }
    // Where the camera stands in the world.
    Vec3 centre() const { return rotation.transposed() * (translation * -1.0); }

    // A camera at `centre` looking at `target`, its image's up as close to the world's `up` as
    // the view direction lets it be.
    static Pose lookingAt(const Vec3& centre, const Vec3& target, const Vec3& up) {
        const Vec3 z = (target - centre).normalized();
        const Vec3 x = z.cross(up).normalized();
        const Vec3 y = z.cross(x);
        Pose pose;
        pose.rotation = {{x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z}};
        pose.translation = (pose.rotation * centre) * -1.0;
        return pose;
    }
};

struct PinholeCamera {
    int width = 640;
    int height = 480;
    double fx = 500.0;
    double fy = 500.0;
    double cx = 320.0;
    double cy = 240.0;

    // Pixel of a point in the camera's frame (in front of it).
    Point2 project(const Vec3& p) const { return {fx * p.x / p.z + cx, fy * p.y / p.z + cy}; }
    // The horizontal field of view, in degrees.
    double horizontalFieldOfView() const { return 2.0 * std::atan(0.5 * width / fx) * 180.0 / 3.14159265358979323846; }
};

}  // namespace ovrix::test
