/*
 * Implements a 4 x 4 float matrix stored column-major, with every element reached through
 * operator()(r, c), which maps to _m[r + 4c]. Sums work element by element, and products go row by
 * column into a fresh matrix. Determinant and inverse share getCofactor, a 3 x 3 determinant fed
 * its minor in row order. The transform helpers premultiply in place, so each later call applies
 * after the earlier ones, while the frustum setters overwrite all sixteen values. Every angle
 * passes through kDegreesToRadians.
 */
#include "common/math/Matrix4.h"

#include <cmath>
#include <iomanip>

namespace ovrix::sdk {

namespace {

// The float just above pi / 180; kept as the conversion factor so rotations match the
// values the renderers were tuned with.
constexpr float kDegreesToRadians = 0.0174532942f;
// invert treats a determinant at or below this magnitude as singular.
constexpr float kSingularLimit = 0.00001f;

}  // namespace

// Default construction yields the identity, not zeros.
Matrix4::Matrix4() {
    identity();
}

Matrix4::Matrix4(const float* values) {
    set(values);
}

Matrix4::Matrix4(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7, float m8, float m9,
                 float m10, float m11, float m12, float m13, float m14, float m15) {
    set(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15);
}

Matrix4& Matrix4::identity() {
    for (int i = 0; i < 16; ++i) {
        // Indices 0, 5, 10 and 15 are the ones divisible by 5, which is the diagonal.
        _m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    }
    return *this;
}

void Matrix4::set(const float* values) {
    for (int i = 0; i < 16; ++i) {
        _m[i] = values[i];
    }
}

void Matrix4::set(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7, float m8, float m9,
                  float m10, float m11, float m12, float m13, float m14, float m15) {
    const float values[16] = {m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15};
    set(values);
}

void Matrix4::setRow(int r, const float* v) {
    setRow(r, v[0], v[1], v[2], v[3]);
}

// A row is strided in column-major storage. For example, setRow(1, ...) writes indices 1, 5, 9 and
// 13.
void Matrix4::setRow(int r, float v0, float v1, float v2, float v3) {
    _m[r] = v0;
    _m[r + 4] = v1;
    _m[r + 8] = v2;
    _m[r + 12] = v3;
}

void Matrix4::setColumn(int c, const float* v) {
    setColumn(c, v[0], v[1], v[2], v[3]);
}

void Matrix4::setColumn(int c, float v0, float v1, float v2, float v3) {
    // A column is contiguous: column c occupies indices 4c to 4c + 3.
    _m[4 * c] = v0;
    _m[4 * c + 1] = v1;
    _m[4 * c + 2] = v2;
    _m[4 * c + 3] = v3;
}

Matrix4 Matrix4::operator+(const Matrix4& b) const {
    return Matrix4(*this) += b;
}

Matrix4& Matrix4::operator+=(const Matrix4& b) {
    for (int i = 0; i < 16; ++i) {
        _m[i] += b._m[i];
    }
    return *this;
}

Matrix4 Matrix4::operator-(const Matrix4& b) const {
    return Matrix4(*this) -= b;
}

Matrix4& Matrix4::operator-=(const Matrix4& b) {
    for (int i = 0; i < 16; ++i) {
        _m[i] -= b._m[i];
    }
    return *this;
}

Matrix4 Matrix4::operator*(const Matrix4& b) const {
    // Starts as the identity, but every element is overwritten below.
    Matrix4 result;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += (*this)(r, k) * b(k, c);
            }
            result(r, c) = sum;
        }
    }
    return result;
}

Matrix4& Matrix4::operator*=(const Matrix4& b) {
    *this = *this * b;
    return *this;
}

// Expands along the first row of the row-ordered 3 x 3. For example, the identity minor (1,0,0,
// 0,1,0, 0,0,1) gives 1.
float Matrix4::getCofactor(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7, float m8) {
    return m0 * (m4 * m8 - m5 * m7) - m1 * (m3 * m8 - m5 * m6) + m2 * (m3 * m7 - m4 * m6);
}

float Matrix4::getDeterminant() const {
    const Matrix4& a = *this;
    // Expansion along row 0; each minor is given in row order.
    const float c0 = getCofactor(a(1, 1), a(1, 2), a(1, 3), a(2, 1), a(2, 2), a(2, 3), a(3, 1), a(3, 2), a(3, 3));
    const float c1 = getCofactor(a(1, 0), a(1, 2), a(1, 3), a(2, 0), a(2, 2), a(2, 3), a(3, 0), a(3, 2), a(3, 3));
    const float c2 = getCofactor(a(1, 0), a(1, 1), a(1, 3), a(2, 0), a(2, 1), a(2, 3), a(3, 0), a(3, 1), a(3, 3));
    const float c3 = getCofactor(a(1, 0), a(1, 1), a(1, 2), a(2, 0), a(2, 1), a(2, 2), a(3, 0), a(3, 1), a(3, 2));
    // The signs alternate + - + - along row 0, which is the (-1)^(r+c) pattern for r = 0.
    return a(0, 0) * c0 - a(0, 1) * c1 + a(0, 2) * c2 - a(0, 3) * c3;
}

Matrix4& Matrix4::transpose() {
    for (int r = 0; r < 4; ++r) {
        for (int c = r + 1; c < 4; ++c) {
            // Starting c at r + 1 swaps each off-diagonal pair once; visiting both halves would
            // swap them back.
            std::swap((*this)(r, c), (*this)(c, r));
        }
    }
    return *this;
}

Matrix4& Matrix4::invert() {
    const Matrix4& a = *this;
    float cofactor[4][4];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float minor[9];
            int n = 0;
            for (int rr = 0; rr < 4; ++rr) {
                // Gathers the minor that leaves out row r and column c, in the row order
                // getCofactor expects.
                if (rr == r) continue;
                for (int cc = 0; cc < 4; ++cc) {
                    if (cc == c) continue;
                    minor[n++] = a(rr, cc);
                }
            }
            const float sign = ((r + c) % 2 == 0) ? 1.0f : -1.0f;
            cofactor[r][c] = sign * getCofactor(minor[0], minor[1], minor[2], minor[3], minor[4], minor[5],
                                                minor[6], minor[7], minor[8]);
        }
    }
    // Expanding along row 0 reuses cofactors already computed.
    const float determinant =
        a(0, 0) * cofactor[0][0] + a(0, 1) * cofactor[0][1] + a(0, 2) * cofactor[0][2] + a(0, 3) * cofactor[0][3];
    // In the near-singular case the cofactors are discarded and the matrix is reset to the
    // identity.
    if (std::fabs(determinant) <= kSingularLimit) {
        return identity();
    }
    const float inverse = 1.0f / determinant;
    // All cofactors already sit in the local array, so *this can now be overwritten. Reading
    // cofactor[c][r] transposes them into the adjugate, and scaling by 1 / determinant gives the
    // inverse.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            (*this)(r, c) = cofactor[c][r] * inverse;
        }
    }
    return *this;
}

Matrix4& Matrix4::translate(float x, float y, float z) {
    for (int c = 0; c < 4; ++c) {
        // Premultiplying by a translation adds t times row 3 to rows 0 to 2. For example,
        // identity.translate(1, 2, 3) changes only column 3, which becomes (1, 2, 3, 1), because
        // row 3 of the identity is (0, 0, 0, 1).
        const float w = (*this)(3, c);
        (*this)(0, c) += x * w;
        (*this)(1, c) += y * w;
        (*this)(2, c) += z * w;
    }
    return *this;
}

Matrix4& Matrix4::scale(float s) {
    return scale(s, s, s);
}

Matrix4& Matrix4::scale(float x, float y, float z) {
    // Premultiplying by diag(x, y, z, 1) scales rows 0 to 2 and leaves row 3 as it is.
    for (int c = 0; c < 4; ++c) {
        (*this)(0, c) *= x;
        (*this)(1, c) *= y;
        (*this)(2, c) *= z;
    }
    return *this;
}

Matrix4& Matrix4::rotate(float angle, float x, float y, float z) {
    const float radians = angle * kDegreesToRadians;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    const float t = 1.0f - c;
    // Axis-angle rotation in Rodrigues form. The axis is not normalized here, so the result is a
    // pure rotation only when (x, y, z) has unit length.
    const float r[3][3] = {
        {x * x * t + c, x * y * t - z * s, x * z * t + y * s},
        {x * y * t + z * s, y * y * t + c, y * z * t - x * s},
        {x * z * t - y * s, y * z * t + x * s, z * z * t + c},
    };
    // Each column's top three entries are read before any is written, so later rows still see the
    // old values. Row 3 is left unchanged.
    for (int col = 0; col < 4; ++col) {
        const float v0 = (*this)(0, col);
        const float v1 = (*this)(1, col);
        const float v2 = (*this)(2, col);
        for (int row = 0; row < 3; ++row) {
            (*this)(row, col) = r[row][0] * v0 + r[row][1] * v1 + r[row][2] * v2;
        }
    }
    return *this;
}

namespace {

// Rows a' = c a - s b and b' = s a + c b of every column.
void rotateRows(Matrix4& m, int a, int b, float angle) {
    const float radians = angle * kDegreesToRadians;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    // Example, rotateZ(90) on the identity: c is about 0 and s about 1, so column 0 goes from (1,
    // 0, 0, 0) to (0, 1, 0, 0), turning the x axis onto the y axis.
    for (int col = 0; col < 4; ++col) {
        const float va = m(a, col);
        const float vb = m(b, col);
        m(a, col) = c * va - s * vb;
        m(b, col) = s * va + c * vb;
    }
}

}  // namespace

Matrix4& Matrix4::rotateX(float angle) {
    rotateRows(*this, 1, 2, angle);
    return *this;
}

Matrix4& Matrix4::rotateY(float angle) {
    // Row 0' = c row 0 + s row 2, row 2' = -s row 0 + c row 2: the same pair turned the other way.
    rotateRows(*this, 2, 0, angle);
    return *this;
}

Matrix4& Matrix4::rotateZ(float angle) {
    rotateRows(*this, 0, 1, angle);
    return *this;
}

Matrix4& Matrix4::setFrustum(float left, float right, float bottom, float top, float near, float far) {
    for (float& v : _m) {
        v = 0.0f;
    }
    // Uses the classic OpenGL frustum layout. _m[8] and _m[9] are column 2, rows 0 and 1. _m[11] =
    // -1 copies -z into w. _m[14] is row 2, column 3.
    _m[0] = 2.0f * near / (right - left);
    _m[5] = 2.0f * near / (top - bottom);
    _m[8] = (right + left) / (right - left);
    _m[9] = (top + bottom) / (top - bottom);
    _m[10] = -(far + near) / (far - near);
    _m[11] = -1.0f;
    _m[14] = -2.0f * far * near / (far - near);
    return *this;
}

Matrix4& Matrix4::setFrustum(float fovY, float aspect, float near, float far) {
    // Example: fovY 90, aspect 2, near 1 gives top = tan(45°) x 1 = 1 and right = 2, a symmetric
    // frustum with bounds -2 to 2 and -1 to 1.
    const float top = std::tan(fovY * 0.5f * kDegreesToRadians) * near;
    const float right = aspect * top;
    return setFrustum(-right, right, -top, top, near, far);
}

Matrix4& Matrix4::perspective(float fovY, float aspect, float near, float far) {
    // Same result as the field-of-view setFrustum.
    return setFrustum(fovY, aspect, near, far);
}

Matrix4 operator-(const Matrix4& m) {
    // Copies first, then every one of the 16 entries is overwritten.
    Matrix4 result(m);
    for (int i = 0; i < 16; ++i) {
        result[i] = -m[i];
    }
    return result;
}

Matrix4 operator*(float s, const Matrix4& m) {
    Matrix4 result(m);
    for (int i = 0; i < 16; ++i) {
        result[i] = s * m[i];
    }
    return result;
}

std::ostream& operator<<(std::ostream& stream, const Matrix4& m) {
    // Prints row by row even though storage runs column by column. After unsetf the stream is back
    // to default notation, but its precision stays at 5.
    stream << std::fixed << std::setprecision(5);
    for (int r = 0; r < 4; ++r) {
        stream << "[";
        for (int c = 0; c < 4; ++c) {
            if (c > 0) stream << " ";
            stream << std::setw(10) << m(r, c);
        }
        stream << (r < 3 ? "]\n" : "]");
    }
    stream.unsetf(std::ios_base::floatfield);
    return stream;
}

}  // namespace ovrix::sdk
