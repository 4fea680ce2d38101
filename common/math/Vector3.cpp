/*
 * Implements a three-float vector whose operators build new values component by component, each
 * compound operator assigning the result of its binary twin. The length-based helpers share
 * getMagnitude. apply maps a point through a column-major Matrix4 by reading its flat array
 * directly.
 */
#include "common/math/Vector3.h"

#include "common/math/Matrix4.h"

#include <cmath>
#include <iomanip>

namespace ovrix::sdk {

Vector3::Vector3(const float* v) : x(v[0]), y(v[1]), z(v[2]) {}

Vector3::Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

void Vector3::set(const float* v) {
    set(v[0], v[1], v[2]);
}

void Vector3::set(float x_, float y_, float z_) {
    x = x_;
    y = y_;
    z = z_;
}

float Vector3::operator[](int i) const {
    // Any index other than 0 or 1, negative ones included, lands on z.
    return i == 0 ? x : (i == 1 ? y : z);
}

float& Vector3::operator[](int i) {
    return i == 0 ? x : (i == 1 ? y : z);
}

bool Vector3::operator==(const Vector3& o) const {
    // Exact float comparison with no tolerance. Under IEEE rules a NaN component never compares
    // equal, and 0.0 equals -0.0.
    return x == o.x && y == o.y && z == o.z;
}

Vector3 Vector3::operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
Vector3& Vector3::operator+=(const Vector3& o) { return *this = *this + o; }
Vector3 Vector3::operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
Vector3& Vector3::operator-=(const Vector3& o) { return *this = *this - o; }
// Adds the scalar to each component; this does not change the length by that amount.
Vector3 Vector3::operator+(float s) const { return {x + s, y + s, z + s}; }
Vector3& Vector3::operator+=(float s) { return *this = *this + s; }
Vector3 Vector3::operator-(float s) const { return {x - s, y - s, z - s}; }
Vector3& Vector3::operator-=(float s) { return *this = *this - s; }
Vector3 Vector3::operator*(float s) const { return {x * s, y * s, z * s}; }
Vector3& Vector3::operator*=(float s) { return *this = *this * s; }
Vector3 Vector3::operator/(float s) const { return {x / s, y / s, z / s}; }
Vector3& Vector3::operator/=(float s) { return *this = *this / s; }

float Vector3::getMagnitude() const {
    return std::sqrt(x * x + y * y + z * z);
}

Vector3& Vector3::normalize() {
    const float magnitude = getMagnitude();
    // Below the threshold the vector is zeroed instead of divided by a tiny length. Example: (3,
    // 4, 0) has magnitude 5 and becomes (0.6, 0.8, 0).
    if (magnitude < 0.00001f) {
        set(0.0f, 0.0f, 0.0f);
    } else {
        *this /= magnitude;
    }
    return *this;
}

float Vector3::dot(const Vector3& o) const {
    return x * o.x + y * o.y + z * o.z;
}

Vector3 Vector3::cross(const Vector3& o) const {
    // Example: (1, 0, 0) cross (0, 1, 0) gives (0, 0, 1).
    return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
}

Vector3& Vector3::apply(const Matrix4& m) {
    // m[3], m[7], m[11] and m[15] form row 3, so w is the fourth component of M (x, y, z, 1),
    // which is 1 for an affine matrix. A w of 0 yields IEEE infinities or NaN.
    const float w = m[3] * x + m[7] * y + m[11] * z + m[15];
    const float nx = (m[0] * x + m[4] * y + m[8] * z + m[12]) / w;
    const float ny = (m[1] * x + m[5] * y + m[9] * z + m[13]) / w;
    const float nz = (m[2] * x + m[6] * y + m[10] * z + m[14]) / w;
    set(nx, ny, nz);
    return *this;
}

std::ostream& operator<<(std::ostream& stream, const Vector3& v) {
    stream << std::fixed << std::setprecision(5) << "[" << std::setw(10) << v.x << " " << std::setw(10) << v.y << " "
           << std::setw(10) << v.z << "]";
    stream.unsetf(std::ios_base::floatfield);
    return stream;
}

}  // namespace ovrix::sdk
