/*
 * Checks the converters between engine values and Variant forms. A table of cases gives each value
 * type's expected form: its Variant type, its element count, the type of its first element and
 * whether it carries a base template. Each case must convert back unchanged, both directly and
 * after a binary write and read against a template built with a disabled cache. Further tests
 * cover container base templates, reads of mismatched element kinds, the lenient float-or-double
 * readers, clamping to the float range, re-orthonormalised poses and their errors, and the byte
 * cost of one member.
 */
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/JsonInputStream.h"
#include "engine/serialization/PointXYZ.h"
#include "engine/serialization/SerializerCache.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace {

// Fallback for types with operator==; the overloads below take precedence for TooN vectors and
// matrices, points, poses and std::vector.
template <typename T>
bool same(const T& a, const T& b) {
    return a == b;
}

// Exact element comparison with no tolerance, so any rounding in a round trip fails the case.
template <int N, typename P, typename B>
bool same(const TooN::Vector<N, P, B>& a, const TooN::Vector<N, P, B>& b) {
    for (int i = 0; i < N; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

template <int R, int C, typename P>
bool same(const TooN::Matrix<R, C, P>& a, const TooN::Matrix<R, C, P>& b) {
    for (int r = 0; r < R; ++r) {
        // Each row is copied into a Vector<C, P> so that the vector overload compares it.
        if (!same(TooN::Vector<C, P>(a[r]), TooN::Vector<C, P>(b[r]))) {
            return false;
        }
    }
    return true;
}

bool same(const keldra::PointXYZ& a, const keldra::PointXYZ& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Reading re-orthonormalises the rotation, which may move it by rounding.
bool same(const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
    // Only the rotation gets a 1e-6 tolerance per element; the translation must match exactly.
    const TooN::Matrix<3, 3, float> difference = a.get_rotation().get_matrix() - b.get_rotation().get_matrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (std::fabs(difference[r][c]) > 1e-6f) {
                return false;
            }
        }
    }
    return same(a.get_translation(), b.get_translation());
}

// Recurses through same() for each element, so nested vectors and vectors of TooN types compare
// with the right overload.
template <typename T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// One converted value type: its form, and whether it comes back unchanged directly and
// through a binary stream.
struct ConverterCase {
    std::string name;
    Variant::Type type;
    // Array size for Array forms, member count for composites.
    std::size_t elementCount;
    Variant::Type elementType;  // of the first element (None: no element)
    // Whether the written form is expected to carry a base template.
    bool baseTemplate;
    // Converts the captured value into a fresh Variant using the given cache.
    std::function<Variant(SerializerCache&)> write;
    // Converts a form back into T and reports whether it equals the captured value.
    std::function<bool(Variant&, SerializerCache&)> readsBack;
};

template <typename T>
ConverterCase makeCase(std::string name, T value, Variant::Type type, std::size_t count, Variant::Type elementType,
                       bool baseTemplate) {
    ConverterCase c;
    c.name = std::move(name);
    c.type = type;
    c.elementCount = count;
    c.elementType = elementType;
    c.baseTemplate = baseTemplate;
    c.write = [value](SerializerCache& cache) {
        Variant form;
        Variant::Convert<T>::VfromT(value, form, cache);
        return form;
    };
    c.readsBack = [value](Variant& form, SerializerCache& cache) {
        // The target starts from Variant::Zero<T>, so the comparison always sees a defined value.
        T out = Variant::Zero<T>::value();
        Variant::Convert<T>::TfromV(form, out, cache);
        return same(out, value);
    };
    return c;
}

TooN::Matrix<4, 4, float> sampleMatrix4() {
    TooN::Matrix<4, 4, float> m;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Row r, column c holds r*4+c-7.5, from -7.5 at (0,0) to 7.5 at (3,3). All values
            // differ, so a transposed or shifted read fails.
            m[r][c] = static_cast<float>(r * 4 + c) - 7.5f;
        }
    }
    return m;
}

std::vector<ConverterCase> converterCases() {
    const TooN::SE3<float> pose(TooN::SO3<float>::exp(TooN::makeVector(0.1f, -0.2f, 0.3f)), TooN::makeVector(1.f, 2.f, 3.f));
    TooN::Matrix<2, 6, float> m26 = TooN::Zeros;
    // Only the last element is non-zero, so a read that drops or moves the end of row 1 fails.
    m26[1][5] = 6.5f;
    TooN::Matrix<4, 4, double> m44d = TooN::Identity;
    // 0.5 is exact in float, so the double matrix survives the float rounding checked in
    // DoubleMatricesKeepFloatPrecision.
    m44d[0][3] = 0.5;
    std::array<float, 16> sixteen{};
    sixteen[15] = 15.0f;
    // Float vectors take Double elements, while PointXYZ and float arrays keep Float. Matrices are
    // arrays of row arrays. Only std::vector cases carry base templates. The empty vector's
    // element type goes unchecked because it has no element.
    return {
        makeCase("Vector2", TooN::makeVector(1.5f, -2.f), Variant::Array, 2, Variant::Double, false),
        makeCase("Vector3", TooN::makeVector(1.f, 2.f, 3.f), Variant::Array, 3, Variant::Double, false),
        makeCase("Vector4", TooN::makeVector(1.f, 2.f, 3.f, 4.f), Variant::Array, 4, Variant::Double, false),
        makeCase("Vector6", TooN::makeVector(1.f, 2.f, 3.f, 4.f, 5.f, 6.f), Variant::Array, 6, Variant::Double, false),
        makeCase("Matrix22", TooN::Matrix<2, 2, float>(TooN::Data(1.f, 2.f, 3.f, 4.f)), Variant::Array, 2,
                 Variant::Array, false),
        makeCase("Matrix26", m26, Variant::Array, 2, Variant::Array, false),
        makeCase("Matrix33", TooN::Matrix<3, 3, float>(TooN::Identity * 2.f), Variant::Array, 3, Variant::Array, false),
        makeCase("Matrix44", sampleMatrix4(), Variant::Array, 4, Variant::Array, false),
        makeCase("Matrix44Double", m44d, Variant::Array, 4, Variant::Array, false),
        makeCase("SE3", pose, Variant::Composite, 2, Variant::None, false),
        makeCase("PointXYZ", keldra::PointXYZ{1.5f, -2.f, 0.f}, Variant::Array, 3, Variant::Float, false),
        makeCase("FloatArray5", std::array<float, 5>{1.f, 2.f, 3.f, 4.f, 5.f}, Variant::Array, 5, Variant::Float, false),
        makeCase("FloatArray16", sixteen, Variant::Array, 16, Variant::Float, false),
        makeCase("VectorOfDouble", std::vector<double>{1.5, -2.0}, Variant::Array, 2, Variant::Double, true),
        makeCase("VectorOfFloat", std::vector<float>{1.f, 2.f, 3.f}, Variant::Array, 3, Variant::Float, true),
        makeCase("VectorOfInt", std::vector<int>{-1, 0, 7}, Variant::Array, 3, Variant::Int, true),
        makeCase("EmptyVectorOfInt", std::vector<int>{}, Variant::Array, 0, Variant::None, true),
        makeCase("VectorOfVectorOfDouble", std::vector<std::vector<double>>{{1.0}, {}, {2.0, 3.0}}, Variant::Array, 3,
                 Variant::Array, true),
        makeCase("VectorOfVector3",
                 std::vector<TooN::Vector<3, float>>{TooN::makeVector(0.1f, 0.2f, 0.3f), TooN::makeVector(-1.f, 1e-7f, 3e7f)},
                 Variant::Array, 2, Variant::Array, true),
        makeCase("VectorOfPointXYZ", std::vector<keldra::PointXYZ>{{1.f, 2.f, 3.f}, {4.f, 5.f, 6.f}}, Variant::Array, 2,
                 Variant::Array, true),
    };
}

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const ConverterCase& c, std::ostream* os) {
    *os << c.name;
}

class ConverterForms : public ::testing::TestWithParam<ConverterCase> {};

TEST_P(ConverterForms, HaveTheirFormAndRoundTrip) {
    const ConverterCase& c = GetParam();
    SerializerCache cache;
    Variant form = c.write(cache);
    ASSERT_EQ(form.getType(), c.type);
    // SE3 is the only non-array case; its form is checked by its composite member count instead.
    if (c.type == Variant::Array) {
        ASSERT_EQ(form.asArray().size(), c.elementCount);
        if (c.elementCount > 0) {
            EXPECT_EQ(form.asArray()[0].getType(), c.elementType);
        }
    } else {
        EXPECT_EQ(form.asComposite().size(), c.elementCount);
    }
    EXPECT_EQ(form.baseTemplate() != nullptr, c.baseTemplate);
    EXPECT_TRUE(c.readsBack(form, cache));

    // The same through a binary stream, read against a template made the same way.
    std::stringstream bytes;
    // The form is wrapped as a member because writeObject writes a root composite.
    Variant root = Variant::makeComposite({{"member", form}});
    BinaryOutputStream out(bytes);
    out.writeObject(root);
    ASSERT_TRUE(out.good());
    SerializerCache templateCache;
    // With the cache disabled, container converters leave elements out but keep the base template,
    // so the binary read must rebuild the contents from the stream alone.
    templateCache.disable();
    Variant templ = Variant::makeComposite({{"member", c.write(templateCache)}});
    BinaryInputStream in(bytes);
    in.readObject(templ);
    ASSERT_TRUE(in.good());
    // The original cache is passed here, as in the direct read above.
    EXPECT_TRUE(c.readsBack(templ.asComposite().at("member"), cache));
}

// Case names become test-name suffixes, so each must be unique and usable as an identifier.
INSTANTIATE_TEST_SUITE_P(All, ConverterForms, ::testing::ValuesIn(converterCases()),
                         [](const ::testing::TestParamInfo<ConverterCase>& info) { return info.param.name; });

TEST(ContainerConverters, BaseTemplatesHoldTheElementTypesZero) {
    SerializerCache cache;
    Variant ints;
    // Even an empty vector gets a template: the element type's zero.
    Variant::Convert<std::vector<int>>::VfromT({}, ints, cache);
    ASSERT_NE(ints.baseTemplate(), nullptr);
    EXPECT_EQ(ints.baseTemplate()->getType(), Variant::Int);
    EXPECT_EQ(ints.baseTemplate()->as<int>(), 0);

    Variant nested;
    Variant::Convert<std::vector<std::vector<double>>>::VfromT({{1.0}}, nested, cache);
    ASSERT_NE(nested.baseTemplate(), nullptr);
    EXPECT_EQ(nested.baseTemplate()->getType(), Variant::Array);
    // For nested vectors the template is an empty inner array that holds its own Double template.
    EXPECT_TRUE(nested.baseTemplate()->asArray().empty());
    ASSERT_NE(nested.baseTemplate()->baseTemplate(), nullptr);
    EXPECT_EQ(nested.baseTemplate()->baseTemplate()->getType(), Variant::Double);

    Variant vectors;
    Variant::Convert<std::vector<TooN::Vector<3, float>>>::VfromT({}, vectors, cache);
    ASSERT_NE(vectors.baseTemplate(), nullptr);
    EXPECT_TRUE(same(vectors.baseTemplate()->as<TooN::Vector<3, float>>(), TooN::Vector<3, float>(TooN::Zeros)));
}

TEST(ContainerConverters, TransientPassesLeaveElementsOutButKeepTheTemplate) {
    SerializerCache cache;
    // A disabled cache makes this a transient pass.
    cache.disable();
    Variant floats;
    Variant::Convert<std::vector<float>>::VfromT({1.f, 2.f, 3.f}, floats, cache);
    // The three floats are not written; only the template remains.
    EXPECT_TRUE(floats.asArray().empty());
    ASSERT_NE(floats.baseTemplate(), nullptr);
    EXPECT_EQ(floats.baseTemplate()->getType(), Variant::Float);

    // Fixed float arrays are positional and always filled.
    Variant responses;
    Variant::Convert<std::array<float, 5>>::VfromT({1.f, 2.f, 3.f, 4.f, 5.f}, responses, cache);
    EXPECT_EQ(responses.asArray().size(), 5u);
}

TEST(ContainerConverters, ReadingReplacesContentsAndZeroesOtherTags) {
    SerializerCache cache;
    Variant strings = Variant::makeArray({Variant(std::string("a")), Variant(std::string("b"))});
    std::vector<double> values{9.0, 9.0, 9.0};
    // The result takes its size from the form, and elements of another tag read as 0.0, so {9,9,9}
    // becomes {0,0}.
    Variant::Convert<std::vector<double>>::TfromV(strings, values, cache);
    EXPECT_EQ(values, (std::vector<double>{0.0, 0.0}));

    // An array of doubles read as points gives zeros.
    Variant doubles = Variant::makeArray({Variant(1.0), Variant(2.0), Variant(3.0)});
    const keldra::PointXYZ point = doubles.as<keldra::PointXYZ>();
    EXPECT_EQ(point.x, 0.f);
    EXPECT_EQ(point.z, 0.f);
    // A vector stored with float elements reads as zeros; a short one is not over-read.
    Variant floats = Variant::makeArray({Variant(1.f), Variant(2.f)});
    EXPECT_TRUE(same(floats.as<TooN::Vector<3, float>>(), TooN::Vector<3, float>(TooN::Zeros)));
}

TEST(GeometryConverters, TheLenientReadersTakeFloatAndDoubleElements) {
    // Mixed kinds, a short row, a row of another kind and a missing row.
    const Variant vector = Variant::makeArray({Variant(1.5f), Variant(-2.25), Variant(7)});
    // The Float and Double elements are read, but the Int 7 reads as 0.
    EXPECT_EQ(keldra::vectorFromFloatOrDouble<3>(vector), TooN::makeVector(1.5f, -2.25f, 0.0f));
    // A value that is not an array gives all zeros.
    EXPECT_EQ(keldra::vectorFromFloatOrDouble<2>(Variant(3.0f)), TooN::makeVector(0.0f, 0.0f));
    const Variant matrix = Variant::makeArray(
        {Variant::makeArray({Variant(1.0f), Variant(2.0)}), Variant(std::string("row")), Variant::makeArray({Variant(5.0f)})});
    // Rows read as follows: row 0 mixes kinds into 1,2; row 1 is a string and gives zeros; row 2
    // is short and gives 5,0; row 3 is missing and gives zeros. That matches `expected` in
    // row-major order.
    const TooN::Matrix<4, 2, float> read = keldra::matrixFromFloatOrDouble<4, 2>(matrix);
    const TooN::Matrix<4, 2, float> expected = TooN::Data(1.0f, 2.0f, 0.0f, 0.0f, 5.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(read, expected);

    // The visitor takes and removes what it reads, vectors leniently, other members as before.
    std::map<std::string, Variant> composite{{"v", vector}, {"i", Variant(4)}, {"other", Variant(1)}};
    TooN::Vector<3, float> v = TooN::Zeros;
    int i = 0;
    SerializerCache cache;
    // The reader holds the composite by reference and erases each member it reads. The "absent"
    // call leaves i at 4.
    const keldra::FloatOrDoubleMemberReader reader{composite, cache};
    reader("v", v);
    reader("i", i);
    reader("absent", i);
    EXPECT_EQ(v, TooN::makeVector(1.5f, -2.25f, 0.0f));
    EXPECT_EQ(i, 4);
    // Only the member never asked for, "other", is left.
    ASSERT_EQ(composite.size(), 1u);
    EXPECT_EQ(composite.count("other"), 1u);
}

TEST(GeometryConverters, DoubleMatricesKeepFloatPrecision) {
    TooN::Matrix<4, 4, double> m = TooN::Zeros;
    m[2][1] = 0.1;
    const Variant form(m);
    // Elements stay Double in the form, but their values pass through float.
    EXPECT_EQ(form.asArray()[2].asArray()[1].getType(), Variant::Double);
    const TooN::Matrix<4, 4, double> back = form.as<TooN::Matrix<4, 4, double>>();
    // The value read back is 0.1f widened to double, which differs from the double 0.1.
    EXPECT_EQ(back[2][1], static_cast<double>(0.1f));
    EXPECT_NE(back[2][1], 0.1);
}

// Stored doubles beyond the float range, from any reader's input, read as infinities of their
// sign; the largest float and NaN read as themselves.
TEST(GeometryConverters, DoublesBeyondTheFloatRangeReadAsInfinities) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const double kLargest = static_cast<double>(std::numeric_limits<float>::max());
    const Variant row = Variant::makeArray(
        {Variant(1e39), Variant(-std::numeric_limits<double>::max()), Variant(kLargest), Variant(-2.5)});
    const TooN::Vector<4, float> expected = TooN::makeVector(kInf, -kInf, static_cast<float>(kLargest), -2.5f);
    const Variant rows = Variant::makeArray({row, row, row, row});
    // All four rows are equal, so the cases below may pick any row index.
    const TooN::Matrix<4, 4, double> doubles = rows.as<TooN::Matrix<4, 4, double>>();
    const TooN::Matrix<4, 4, float> floats = rows.as<TooN::Matrix<4, 4, float>>();
    const TooN::Matrix<2, 4, float> lenient = keldra::matrixFromFloatOrDouble<2, 4>(rows);
    const struct {
        const char* reader;
        TooN::Vector<4, float> read;
    } cases[] = {
        {"vector", row.as<TooN::Vector<4, float>>()},
        {"lenient vector", keldra::vectorFromFloatOrDouble<4>(row)},
        {"float matrix", floats[3]},
        {"double matrix", TooN::Vector<4, float>(doubles[1])},
        {"lenient matrix", lenient[1]},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.read, expected) << c.reader;
    }
    const Variant notANumber = Variant::makeArray({Variant(std::nan(""))});
    // NaN is not clamped; it passes through the lenient reader.
    EXPECT_TRUE(std::isnan(keldra::vectorFromFloatOrDouble<1>(notANumber)[0]));

    // Written double matrices round their elements to float the same way.
    TooN::Matrix<4, 4, double> huge = TooN::Zeros;
    huge[0][0] = -1e300;
    // -1e300 is below -FLT_MAX, so the stored double becomes negative infinity.
    EXPECT_EQ(Variant(huge).asArray()[0].asArray()[0].as<double>(), -static_cast<double>(kInf));

    // JSON numbers are doubles: a vector read from a document holds them.
    Variant vector = Variant(TooN::Vector<3, float>(TooN::Zeros));
    // The zero vector's form acts as the template for the JSON read. 1e39 exceeds the float
    // maximum of about 3.4e38, so it reads as infinity, and -1e300 reads as negative infinity.
    std::istringstream in("[1e39, -1e300, 3]");
    JsonInputStream stream(in);
    stream >> vector;
    ASSERT_TRUE(stream.good());
    const TooN::Vector<3, float> read = vector.as<TooN::Vector<3, float>>();
    EXPECT_EQ(read, TooN::makeVector(kInf, -kInf, 3.0f));
}

TEST(GeometryConverters, SkewedRotationsReadBackOrthonormal) {
    TooN::SE3<float> pose;
    Variant form(pose);
    TooN::Matrix<3, 3, float> skewed = TooN::Identity;
    skewed[0] = TooN::makeVector(1.1f, 0.05f, 0.f);
    skewed[1] = TooN::makeVector(0.1f, 0.9f, 0.02f);
    skewed[2] = TooN::makeVector(0.f, 0.1f, 1.3f);
    // Replaces the stored rotation with a non-orthonormal matrix before reading.
    form.asComposite()["rotation"] = Variant(skewed);
    const TooN::SE3<float> back = form.as<TooN::SE3<float>>();
    const TooN::Matrix<3, 3, float> r = back.get_rotation().get_matrix();
    // The product R·Rᵀ must be the identity within 1e-6 if the read rotation is orthonormal.
    const TooN::Matrix<3, 3, float> rrt = r * r.T();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(rrt[i][j], i == j ? 1.f : 0.f, 1e-6f) << i << "," << j;
        }
    }
    // Row 0 keeps its direction.
    EXPECT_NEAR(r[0][1] / r[0][0], 0.05f / 1.1f, 1e-6f);
}

TEST(GeometryConverters, RigidTransformsNeedBothMembersAndARotation) {
    Variant missing = Variant::makeComposite({{"rotation", Variant(TooN::Matrix<3, 3, float>(TooN::Identity))}});
    // A composite that has only a rotation, with no translation, fails with out_of_range.
    EXPECT_THROW(missing.as<TooN::SE3<float>>(), std::out_of_range);

    Variant reflected(TooN::SE3<float>{});
    TooN::Matrix<3, 3, float> mirror = TooN::Identity;
    mirror[2][2] = -1.f;
    reflected.asComposite()["rotation"] = Variant(mirror);
    // A mirror has determinant -1 and is rejected with domain_error, as is the all-zero matrix
    // below.
    EXPECT_THROW(reflected.as<TooN::SE3<float>>(), std::domain_error);

    Variant degenerate(TooN::SE3<float>{});
    degenerate.asComposite()["rotation"] = Variant(TooN::Matrix<3, 3, float>(TooN::Zeros));
    EXPECT_THROW(degenerate.as<TooN::SE3<float>>(), std::domain_error);
}

TEST(GeometryConverters, AVector3MemberCosts45BytesAfterItsIndex) {
    Variant empty = Variant::makeComposite({{"v", Variant(TooN::Vector<3, float>(TooN::Zeros))}});
    std::stringstream bytes;
    BinaryOutputStream out(bytes);
    out.writeObject(empty);
    // Dictionary: 1 + 1 + 1 + 1, terminator 1; root header 4 + 1, count 4, index 4.
    EXPECT_EQ(bytes.str().size(), 5u + 9u + 4u + 45u);
}

}  // namespace
