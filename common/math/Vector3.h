#pragma once

#include <ostream>

namespace ovrix::sdk {

class Matrix4;

class Vector3 {
public:
    Vector3() = default;
    explicit Vector3(const float* v);
    Vector3(float x, float y, float z);

    void set(const float* v);
    void set(float x, float y, float z);

    // 0 is x, 1 is y, every other index z.
    float operator[](int i) const;
    float& operator[](int i);
    bool operator==(const Vector3& o) const;

    Vector3 operator+(const Vector3& o) const;
    Vector3& operator+=(const Vector3& o);
    Vector3 operator-(const Vector3& o) const;
    Vector3& operator-=(const Vector3& o);
    Vector3 operator+(float s) const;
    Vector3& operator+=(float s);
    Vector3 operator-(float s) const;
    Vector3& operator-=(float s);
    Vector3 operator*(float s) const;
    Vector3& operator*=(float s);
    Vector3 operator/(float s) const;
    Vector3& operator/=(float s);

    float getMagnitude() const;
    // A vector shorter than 0.00001 becomes (0, 0, 0).
    Vector3& normalize();
    float dot(const Vector3& o) const;
    Vector3 cross(const Vector3& o) const;
    // Transforms the point (x, y, z, 1) and divides by the resulting w.
    Vector3& apply(const Matrix4& m);

    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

std::ostream& operator<<(std::ostream& stream, const Vector3& v);

}  // namespace ovrix::sdk
