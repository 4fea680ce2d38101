#pragma once

#include <ostream>

namespace ovrix::sdk {

// 4 x 4 float matrix with OpenGL conventions: column-major storage (row r, column c is
// m[r + 4c]), column vectors, transforms multiplied from the left, angles in degrees.
class Matrix4 {
public:
    Matrix4();
    explicit Matrix4(const float* values);
    Matrix4(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7, float m8, float m9,
            float m10, float m11, float m12, float m13, float m14, float m15);

    Matrix4& identity();
    void set(const float* values);
    void set(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7, float m8, float m9,
             float m10, float m11, float m12, float m13, float m14, float m15);
    void setRow(int r, const float* v);
    void setRow(int r, float v0, float v1, float v2, float v3);
    void setColumn(int c, const float* v);
    void setColumn(int c, float v0, float v1, float v2, float v3);

    const float* get() const { return _m; }
    float* get() { return _m; }
    float operator[](int i) const { return _m[i]; }
    float& operator[](int i) { return _m[i]; }
    float operator()(int r, int c) const { return _m[r + 4 * c]; }
    float& operator()(int r, int c) { return _m[r + 4 * c]; }

    Matrix4 operator+(const Matrix4& b) const;
    Matrix4& operator+=(const Matrix4& b);
    Matrix4 operator-(const Matrix4& b) const;
    Matrix4& operator-=(const Matrix4& b);
    Matrix4 operator*(const Matrix4& b) const;
    Matrix4& operator*=(const Matrix4& b);

    float getDeterminant() const;
    // Determinant of a 3 x 3 matrix given in row order.
    static float getCofactor(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7,
                             float m8);

    Matrix4& transpose();
    // A matrix whose determinant is at most 0.00001 in magnitude becomes the identity.
    Matrix4& invert();

    // Each transform multiplies from the left: M = T x M.
    Matrix4& translate(float x, float y, float z);
    Matrix4& scale(float s);
    Matrix4& scale(float x, float y, float z);
    Matrix4& rotate(float angle, float x, float y, float z);
    Matrix4& rotateX(float angle);
    Matrix4& rotateY(float angle);
    Matrix4& rotateZ(float angle);

    Matrix4& setFrustum(float left, float right, float bottom, float top, float near, float far);
    Matrix4& setFrustum(float fovY, float aspect, float near, float far);
    Matrix4& perspective(float fovY, float aspect, float near, float far);

private:
    float _m[16];
};

Matrix4 operator-(const Matrix4& m);
Matrix4 operator*(float s, const Matrix4& m);
std::ostream& operator<<(std::ostream& stream, const Matrix4& m);

}  // namespace ovrix::sdk
