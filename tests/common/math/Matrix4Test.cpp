#include "common/math/Matrix4.h"
#include "common/math/Vector3.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace ovrix::sdk {
namespace {

void expectMatrixNear(const Matrix4& actual, const float (&expected)[16], float tolerance = 1e-5f) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
    }
}

void expectVectorNear(const Vector3& v, float x, float y, float z, float tolerance = 1e-5f) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

TEST(Matrix4, StorageIsColumnMajor) {
    Matrix4 m;
    m.setRow(1, 1, 2, 3, 4);
    EXPECT_EQ(m[1], 1);
    EXPECT_EQ(m[5], 2);
    EXPECT_EQ(m(1, 3), 4);
    m.setColumn(2, 5, 6, 7, 8);
    EXPECT_EQ(m[8], 5);
    EXPECT_EQ(m(3, 2), 8);
    const Matrix4 fromArgs(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    EXPECT_EQ(fromArgs(3, 0), 3) << "the first four arguments are column 0";
}

struct ProjectionCase {
    const char* name;
    std::function<Matrix4()> build;
    float expected[16];
};

TEST(Matrix4, ProjectionAndInversionTable) {
    const ProjectionCase cases[] = {
        {"perspective 90 1 1 100", [] { return Matrix4().perspective(90, 1, 1, 100); },
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -101.0f / 99, -1, 0, 0, -200.0f / 99, 0}},
        {"frustum fov form equals perspective", [] { return Matrix4().setFrustum(90, 1, 1, 100); },
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -101.0f / 99, -1, 0, 0, -200.0f / 99, 0}},
        {"asymmetric frustum", [] { return Matrix4().setFrustum(-1, 3, -2, 2, 1, 3); },
         {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0.5f, 0, -2, -1, 0, 0, -3, 0}},
        {"inverse of translation", [] { return Matrix4().translate(1, -2, 3).invert(); },
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 2, -3, 1}},
        {"nearly singular inverts to identity",
         [] { return Matrix4(0.000005f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1).invert(); },
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"inverse of scale", [] { return Matrix4().scale(2, 4, 8).invert(); },
         {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, 0, 0, 0, 1}},
        {"scale then translate", [] { return Matrix4().scale(2).translate(1, 0, 0); },
         {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 0, 0, 1}},
        {"rotate about z equals rotateZ", [] { return Matrix4().rotate(90, 0, 0, 1); },
         {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"rotateZ", [] { return Matrix4().rotateZ(90); }, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"rotateX", [] { return Matrix4().rotateX(90); }, {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1}},
        {"rotateY", [] { return Matrix4().rotateY(90); }, {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const ProjectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectMatrixNear(c.build(), c.expected);
    }
}

TEST(Matrix4, InverseTimesMatrixIsIdentity) {
    Matrix4 m;
    m.rotate(30, 0.6f, 0.8f, 0).translate(1, 2, 3).scale(2, 3, 4);
    Matrix4 inverse(m);
    inverse.invert();
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectMatrixNear(m * inverse, identity, 1e-5f);
    EXPECT_NEAR(m.getDeterminant(), 24.0f, 1e-3f);
}

TEST(Matrix4, TransformsApplyFromTheLeft) {
    // Rotating first, then translating: the translation is not rotated.
    Matrix4 m;
    m.rotateZ(90).translate(5, 0, 0);
    Vector3 v(1, 0, 0);
    v.apply(m);
    expectVectorNear(v, 5, 1, 0);

    Vector3 origin;
    origin.apply(Matrix4().translate(1, 2, 3));
    expectVectorNear(origin, 1, 2, 3);

    // The same transforms as one product: T x R.
    Matrix4 t;
    t.translate(5, 0, 0);
    Matrix4 r;
    r.rotateZ(90);
    const Matrix4 product = t * r;
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(product[i], m[i], 1e-6f);
    }
}

TEST(Matrix4, ApplyDividesByW) {
    Vector3 v(0, 0, -2);
    v.apply(Matrix4().perspective(90, 1, 1, 100));
    expectVectorNear(v, 0, 0, (-101.0f / 99 * -2 - 200.0f / 99) / 2);
}

TEST(Matrix4, ArithmeticAndTranspose) {
    Matrix4 a;
    a.translate(1, 2, 3);
    Matrix4 sum = a + a;
    EXPECT_EQ(sum[12], 2);
    sum -= a;
    EXPECT_EQ(sum[13], 2);
    const Matrix4 neg = -a;
    EXPECT_EQ(neg[0], -1);
    const Matrix4 scaled = 3.0f * a;
    EXPECT_EQ(scaled[14], 9);
    a.transpose();
    EXPECT_EQ(a[3], 1);
    EXPECT_EQ(a[11], 3);
}

TEST(Matrix4, StreamOutput) {
    std::ostringstream out;
    out << Matrix4();
    EXPECT_EQ(out.str(),
              "[   1.00000    0.00000    0.00000    0.00000]\n"
              "[   0.00000    1.00000    0.00000    0.00000]\n"
              "[   0.00000    0.00000    1.00000    0.00000]\n"
              "[   0.00000    0.00000    0.00000    1.00000]");
    out << " " << 0.25;
    EXPECT_EQ(out.str().substr(out.str().size() - 5), " 0.25") << "fixed notation is cleared afterwards";
}

TEST(Vector3, NormalizeIndexAndProducts) {
    struct Case {
        Vector3 in;
        Vector3 out;
    };
    const Case cases[] = {
        {{0.000001f, 0, 0}, {0, 0, 0}},
        {{3, 0, 4}, {0.6f, 0, 0.8f}},
        {{0, -2, 0}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        Vector3 v = c.in;
        v.normalize();
        expectVectorNear(v, c.out.x, c.out.y, c.out.z);
    }
    const Vector3 v(1, 2, 3);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[7], 3);
    EXPECT_EQ(v.dot(Vector3(4, 5, 6)), 32);
    EXPECT_EQ(Vector3(1, 0, 0).cross(Vector3(0, 1, 0)), Vector3(0, 0, 1));
    EXPECT_EQ(v + 1.0f, Vector3(2, 3, 4));
    EXPECT_EQ(v * 2.0f - Vector3(1, 1, 1), Vector3(1, 3, 5));
    std::ostringstream out;
    out << v;
    EXPECT_EQ(out.str(), "[   1.00000    2.00000    3.00000]");
}

}  // namespace
}  // namespace ovrix::sdk
