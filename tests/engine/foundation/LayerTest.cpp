#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/ScaledSubImage.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/foundation/SubImage.h"
#include "engine/serialization/Variant.h"
#include "engine/foundation/WrappedLayer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace {

using keldra::FrameColorSpace;
using keldra::Layer;

std::vector<unsigned char> ramp(std::size_t count, unsigned char start = 1) {
    std::vector<unsigned char> values(count);
    std::iota(values.begin(), values.end(), start);
    return values;
}

std::map<std::string, Variant> compositeOf(const Serializable& record) {
    SerializerCache cache;
    std::map<std::string, Variant> composite;
    record.toCompositeData(composite, cache);
    return composite;
}

struct ColorSpaceCase {
    int value;
    int channels;
    int stored;
};

TEST(LayerColorSpaces, FixTheChannelCount) {
    const ColorSpaceCase cases[] = {{0, 1, 3}, {1, 3, 1}, {2, 4, 2}, {3, 1, 3}, {7, 1, 7}, {-1, 1, -1}};
    for (const ColorSpaceCase& c : cases) {
        const Layer<unsigned char> layer(2, 3, nullptr, static_cast<FrameColorSpace>(c.value));
        EXPECT_EQ(layer.channels, c.channels) << c.value;
        EXPECT_EQ(static_cast<int>(layer.colorSpace), c.stored) << c.value;
        EXPECT_EQ(layer.stride, 2);
        for (int i = 0; i < 2 * 3 * c.channels; ++i) {
            EXPECT_EQ(layer.data[i], 0) << c.value;
        }
        const keldra::WrappedLayer<unsigned char> wrapped(2, 3, layer.data, static_cast<FrameColorSpace>(c.value));
        EXPECT_EQ(wrapped.channels, c.channels);
        EXPECT_EQ(static_cast<int>(wrapped.colorSpace), c.value);
    }
}

TEST(LayerConstruction, CopiesOrClearsAndAddressesPixels) {
    const Layer<int> ints(3, 2, nullptr, FrameColorSpace::Unspecified);
    EXPECT_EQ(ints.channels, 1);
    EXPECT_EQ(ints.colorSpace, FrameColorSpace::Grey);
    EXPECT_EQ(ints.stride, 3);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ints.data[i], 0);
    }

    std::vector<float> source(48);
    std::iota(source.begin(), source.end(), 0.5f);
    Layer<float> rgb(4, 4, source.data(), FrameColorSpace::RGB);
    EXPECT_EQ(rgb.channels, 3);
    EXPECT_EQ(std::vector<float>(rgb.data, rgb.data + 48), source);
    EXPECT_EQ(rgb.ptr(1, 2), rgb.data + 3 * (1 + 2 * 4));
    EXPECT_EQ(*rgb.ptr(3, 3), source[45]);

    const Layer<unsigned char> empty;
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.channels, 1);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.colorSpace, FrameColorSpace::Grey);
    const Layer<unsigned char> zero(0, 0, nullptr, FrameColorSpace::Grey);
    EXPECT_EQ(zero.width, 0);

    EXPECT_THROW(Layer<unsigned char>(-1, 2, nullptr, FrameColorSpace::Grey), std::length_error);
}

TEST(LayerResize, ASameSizeResizeRefillsTheSharedBlock) {
    const std::vector<unsigned char> first = ramp(6);
    const std::vector<unsigned char> second = ramp(6, 100);
    Layer<unsigned char> layer(3, 2, first.data(), FrameColorSpace::Grey);
    const Layer<unsigned char> copy = layer;
    ASSERT_TRUE(copy.sharesPixelsWith(layer));

    layer.resize(3, 2, second.data(), 0, FrameColorSpace::Grey);
    EXPECT_TRUE(copy.sharesPixelsWith(layer));
    EXPECT_EQ(copy.data[5], second[5]);

    layer.resize(3, 2, nullptr, 0, FrameColorSpace::Grey);
    EXPECT_EQ(copy.data[5], 0);
}

TEST(LayerResize, ANewColorSpaceOrSizeMakesANewBlock) {
    const std::vector<unsigned char> first = ramp(6);
    const std::vector<unsigned char> colour = ramp(18, 50);
    struct Change {
        const char* name;
        int width;
        int height;
        FrameColorSpace colorSpace;
    };
    const Change changes[] = {
        {"colour", 3, 2, FrameColorSpace::RGB},
        {"unspecified", 3, 2, FrameColorSpace::Unspecified},
        {"width", 2, 3, FrameColorSpace::Grey},
        {"height", 3, 1, FrameColorSpace::Grey},
    };
    for (const Change& change : changes) {
        Layer<unsigned char> layer(3, 2, first.data(), FrameColorSpace::Grey);
        const Layer<unsigned char> copy = layer;
        layer.resize(change.width, change.height, colour.data(), 0, change.colorSpace);
        EXPECT_FALSE(copy.sharesPixelsWith(layer)) << change.name;
        EXPECT_EQ(copy.data[5], first[5]) << change.name;
        EXPECT_EQ(layer.stride, change.width) << change.name;
        EXPECT_EQ(layer.data[0], colour[0]) << change.name;
    }
}

// A layer refilled at varying sizes (a crop that follows a target, a descriptor block of varying
// rows) keeps the block it holds alone while the block has room (a shared block is never
// re-laid, see above): each step resizes the same layer, 6 x 4 grey to begin with, from rows
// `sourceStride` apart.
TEST(LayerResize, ABlockOfItsOwnIsKeptAtEverySizeItHasRoomFor) {
    struct Step {
        const char* name;
        int width;
        int height;
        FrameColorSpace colorSpace;
        int sourceStride;
        bool sameBlock;
    };
    const Step steps[] = {
        {"narrower, from padded rows", 4, 3, FrameColorSpace::Grey, 9, true},
        {"one row", 6, 1, FrameColorSpace::Grey, 0, true},
        {"back to the full size", 6, 4, FrameColorSpace::Grey, 0, true},
        {"three channels in the same room", 4, 2, FrameColorSpace::RGB, 0, true},
        {"larger than the block", 7, 4, FrameColorSpace::Grey, 0, false},
        {"within the larger block", 6, 4, FrameColorSpace::Grey, 0, true},
        {"empty", 0, 4, FrameColorSpace::Grey, 0, false},
        {"after emptying", 2, 2, FrameColorSpace::Grey, 0, false},
    };
    Layer<unsigned char> layer(6, 4, ramp(24).data(), FrameColorSpace::Grey);
    unsigned char start = 10;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int channels = keldra::channelsOf(step.colorSpace);
        const int rowElements = step.width * channels;
        const int sourceRow = step.sourceStride == 0 ? rowElements : step.sourceStride;
        const std::vector<unsigned char> source = ramp(static_cast<std::size_t>(sourceRow * step.height + 1), start++);
        const unsigned char* before = layer.data;
        layer.resize(step.width, step.height, source.data(), step.sourceStride, step.colorSpace);
        EXPECT_EQ(layer.data != nullptr && layer.data == before, step.sameBlock);
        EXPECT_EQ(layer.width, step.width);
        EXPECT_EQ(layer.stride, step.width);
        EXPECT_EQ(layer.height, step.height);
        EXPECT_EQ(layer.channels, channels);
        EXPECT_EQ(layer.colorSpace, step.colorSpace);
        if (rowElements == 0) {
            EXPECT_EQ(layer.data, nullptr);
            continue;
        }
        for (int y = 0; y < step.height; ++y) {
            ASSERT_EQ(std::vector<unsigned char>(layer.ptr(0, y), layer.ptr(0, y) + rowElements),
                      std::vector<unsigned char>(source.begin() + y * sourceRow,
                                                 source.begin() + y * sourceRow + rowElements))
                << "row " << y;
        }
    }
}

// A working image emptied between passes reads as a new layer, then refills the block it holds
// alone; a block another layer shares is let go, so that refill never rewrites the other's pixels.
TEST(LayerClearKeepingBlock, ReadsAsNewRefillsItsOwnBlockAndLetsASharedOneGo) {
    Layer<unsigned char> layer(6, 4, ramp(72).data(), FrameColorSpace::RGB);
    const unsigned char* block = layer.data;
    layer.clearKeepingBlock();
    EXPECT_EQ(layer.width, 0);
    EXPECT_EQ(layer.height, 0);
    EXPECT_EQ(layer.stride, 0);
    EXPECT_EQ(layer.channels, 1);
    EXPECT_EQ(layer.data, nullptr);
    EXPECT_EQ(layer.colorSpace, FrameColorSpace::Grey);

    const std::vector<unsigned char> next = ramp(12, 50);
    layer.resize(4, 3, next.data(), 0, FrameColorSpace::Grey);
    EXPECT_EQ(layer.data, block);
    EXPECT_EQ(std::vector<unsigned char>(layer.data, layer.data + 12), next);

    const Layer<unsigned char> shared = layer;
    layer.clearKeepingBlock();
    EXPECT_EQ(layer.data, nullptr);
    layer.resize(4, 3, nullptr, 0, FrameColorSpace::Grey);
    EXPECT_FALSE(layer.sharesPixelsWith(shared));
    EXPECT_EQ(layer.data[11], 0);
    EXPECT_EQ(std::vector<unsigned char>(shared.data, shared.data + 12), next);
}

TEST(LayerResize, CopiesRowsBySourceStride) {
    const std::vector<unsigned char> source = ramp(16, 0);
    Layer<unsigned char> layer;
    layer.resize(5, 2, source.data(), 8, FrameColorSpace::Unspecified);
    EXPECT_EQ(std::vector<unsigned char>(layer.data, layer.data + 10),
              (std::vector<unsigned char>{0, 1, 2, 3, 4, 8, 9, 10, 11, 12}));
    layer.resize(5, 2, source.data(), 5, FrameColorSpace::Grey);
    EXPECT_EQ(layer.data[9], 9);

    Layer<unsigned char> none(2, 2, nullptr, FrameColorSpace::Grey);
    none.resize(0, 10, source.data(), 0, FrameColorSpace::Grey);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 10);
}

TEST(LayerCropOrPad, PadsAndCropsEachSide) {
    const std::vector<unsigned char> pixels = ramp(12);  // 4 x 3, rows 1-4, 5-8, 9-12
    Layer<unsigned char> padded(4, 3, pixels.data(), FrameColorSpace::Grey);
    const Layer<unsigned char> before = padded;
    padded.cropOrPadLinearMem(2, 0, 2, 0, 255);
    ASSERT_EQ(padded.width, 8);
    EXPECT_EQ(padded.stride, 8);
    EXPECT_EQ(padded.height, 3);
    EXPECT_EQ(std::vector<unsigned char>(padded.ptr(0, 1), padded.ptr(0, 2)),
              (std::vector<unsigned char>{255, 255, 5, 6, 7, 8, 255, 255}));
    EXPECT_FALSE(before.sharesPixelsWith(padded));

    Layer<unsigned char> cropped(4, 3, pixels.data(), FrameColorSpace::Grey);
    cropped.cropOrPadLinearMem(-1, -1, -1, -1, 0);
    ASSERT_EQ(cropped.width, 2);
    ASSERT_EQ(cropped.height, 1);
    EXPECT_EQ(std::vector<unsigned char>(cropped.data, cropped.data + 2), (std::vector<unsigned char>{6, 7}));

    Layer<unsigned char> rows(4, 3, pixels.data(), FrameColorSpace::Grey);
    rows.cropOrPadLinearMem(0, 1, 0, -2, 9);
    ASSERT_EQ(rows.height, 2);
    EXPECT_EQ(std::vector<unsigned char>(rows.data, rows.data + 8), (std::vector<unsigned char>{9, 9, 9, 9, 1, 2, 3, 4}));

    const std::vector<unsigned char> rgb = ramp(6);  // 2 x 1 RGB
    Layer<unsigned char> colour(2, 1, rgb.data(), FrameColorSpace::RGB);
    colour.cropOrPadLinearMem(-1, 0, 1, 0, 0);
    ASSERT_EQ(colour.width, 2);
    EXPECT_EQ(std::vector<unsigned char>(colour.data, colour.data + 6), (std::vector<unsigned char>{4, 5, 6, 0, 0, 0}));

    Layer<unsigned char> unchanged(4, 3, pixels.data(), FrameColorSpace::Grey);
    unchanged.cropOrPadLinearMem(-5, 0, 3, 0, 0);
    EXPECT_EQ(unchanged.width, 4);
}

TEST(LayerSerialization, A2x2RgbLayerStoresTwelveBytesAndReadsBack) {
    const std::vector<unsigned char> pixels = ramp(12);
    const Layer<unsigned char> layer(2, 2, pixels.data(), FrameColorSpace::RGB);
    auto composite = compositeOf(layer);
    EXPECT_EQ(composite.at("width").as<int>(), 2);
    EXPECT_EQ(composite.at("height").as<int>(), 2);
    EXPECT_EQ(composite.at("bufferType").as<int>(), 1);
    EXPECT_EQ(composite.at("data").getType(), Variant::Blob);
    EXPECT_EQ(composite.at("data").asBlob(), pixels);

    Layer<unsigned char> back;
    SerializerCache cache;
    back.fromCompositeData(composite, cache);
    EXPECT_EQ(back.width, 2);
    EXPECT_EQ(back.stride, 2);
    EXPECT_EQ(back.channels, 3);
    EXPECT_EQ(std::vector<unsigned char>(back.data, back.data + 12), pixels);
    EXPECT_EQ(composite.size(), 4u);

    // Through a binary stream, into a layer of another size.
    std::stringstream bytes;
    BinaryOutputStream out(bytes);
    out << layer;
    Layer<unsigned char> streamed(5, 5, nullptr, FrameColorSpace::Grey);
    BinaryInputStream in(bytes);
    in >> streamed;
    ASSERT_TRUE(in.good());
    EXPECT_EQ(streamed.width, 2);
    EXPECT_EQ(streamed.channels, 3);
    EXPECT_EQ(streamed.data[11], 12);
}

TEST(LayerSerialization, TemplatesCarryNoPixels) {
    const Layer<unsigned char> layer(64, 64, nullptr, FrameColorSpace::Grey);
    std::map<std::string, Variant> templ;
    layer.toEmptyTemplate(templ);
    EXPECT_TRUE(templ.at("data").asBlob().empty());
    EXPECT_EQ(templ.at("width").as<int>(), 64);
}

TEST(LayerSerialization, ATruncatedBlobFailsTheRead) {
    const std::vector<unsigned char> pixels = ramp(12);
    auto composite = compositeOf(Layer<unsigned char>(2, 2, pixels.data(), FrameColorSpace::RGB));
    composite["data"].asBlob().resize(11);

    const std::vector<unsigned char> mine = ramp(4, 70);
    Layer<unsigned char> layer(2, 2, mine.data(), FrameColorSpace::Grey);
    SerializerCache cache;
    EXPECT_THROW(layer.fromCompositeData(composite, cache), std::length_error);
    EXPECT_EQ(layer.channels, 1);
    EXPECT_EQ(layer.data[3], 73);

    // A size whose element count overflows is refused the same way.
    composite["width"] = Variant(0x40000000);
    composite["height"] = Variant(0x40000000);
    EXPECT_THROW(layer.fromCompositeData(composite, cache), std::length_error);

    // Through a stream, the read fails and the layer stays.
    std::stringstream bytes;
    BinaryOutputStream out(bytes);
    Variant root = Variant::makeComposite(composite);
    root.asComposite()["width"] = Variant(2);
    root.asComposite()["height"] = Variant(2);
    out << root;
    BinaryInputStream in(bytes);
    in >> layer;
    EXPECT_FALSE(in.good());
    EXPECT_EQ(layer.data[3], 73);
}

TEST(LayerSerialization, EmptySizesAndMissingMembers) {
    const std::vector<unsigned char> mine = ramp(4);
    Layer<unsigned char> layer(2, 2, mine.data(), FrameColorSpace::Grey);
    SerializerCache cache;
    std::map<std::string, Variant> noPixels{
        {"width", Variant(0)}, {"height", Variant(4)}, {"bufferType", Variant(3)}};
    layer.fromCompositeData(noPixels, cache);
    std::map<std::string, Variant> wrongType{
        {"width", Variant(2.0)}, {"height", Variant(4)}, {"bufferType", Variant(3)}};
    layer.fromCompositeData(wrongType, cache);
    EXPECT_EQ(layer.width, 2);
    EXPECT_EQ(layer.data[0], 1);

    std::map<std::string, Variant> noData{{"width", Variant(2)}, {"height", Variant(2)}, {"bufferType", Variant(3)}};
    EXPECT_THROW(layer.fromCompositeData(noData, cache), std::out_of_range);
    std::map<std::string, Variant> noWidth{{"height", Variant(2)}, {"bufferType", Variant(3)}};
    EXPECT_THROW(layer.fromCompositeData(noWidth, cache), std::out_of_range);
    EXPECT_EQ(layer.data[0], 1);
}

template <typename T>
class LayerElements : public ::testing::Test {};

using ElementTypes = ::testing::Types<unsigned char, short, std::pair<short, short>, unsigned int, int, float, double,
                                      bool, wchar_t, std::array<float, 2>>;
TYPED_TEST_SUITE(LayerElements, ElementTypes);

TYPED_TEST(LayerElements, StoreTheirBytesAndReadThemBack) {
    constexpr int width = 2;
    constexpr int height = 3;
    std::vector<unsigned char> raw(width * height * sizeof(TypeParam));
    for (std::size_t i = 0; i < raw.size(); ++i) {
        raw[i] = std::is_same_v<TypeParam, bool> ? static_cast<unsigned char>(i % 2) : static_cast<unsigned char>(i * 7 + 1);
    }
    const Layer<TypeParam> layer(width, height, reinterpret_cast<const TypeParam*>(raw.data()), FrameColorSpace::Grey);
    auto composite = compositeOf(layer);
    EXPECT_EQ(composite.at("data").asBlob(), raw);

    // The 8-bit image has a serialized form of its own (JPEG); the other images keep the layer's.
    std::conditional_t<std::is_same_v<TypeParam, unsigned char>, Layer<TypeParam>, keldra::Image<TypeParam>> back;
    SerializerCache cache;
    back.fromCompositeData(composite, cache);
    ASSERT_EQ(back.width, width);
    EXPECT_EQ(std::memcmp(back.data, raw.data(), raw.size()), 0);
}

TEST(LayerSerialization, BlobSizesFollowTheElementSize) {
    EXPECT_EQ(compositeOf(Layer<short>(2, 3, nullptr, FrameColorSpace::Grey)).at("data").asBlob().size(), 12u);
    EXPECT_EQ(compositeOf(Layer<std::array<float, 2>>(2, 3, nullptr, FrameColorSpace::Grey)).at("data").asBlob().size(),
              48u);
}

TEST(LayerSerialization, StoredBoolBytesAreNormalised) {
    std::map<std::string, Variant> composite{{"width", Variant(2)},
                                             {"height", Variant(1)},
                                             {"bufferType", Variant(3)},
                                             {"data", Variant::makeBlob({2, 0})}};
    Layer<bool> mask;
    SerializerCache cache;
    mask.fromCompositeData(composite, cache);
    EXPECT_TRUE(mask.data[0]);
    EXPECT_FALSE(mask.data[1]);
}

TEST(ScaledSubImage, MapsCallerPixelsIntoTheSourceAndClampsToTheRegion) {
    std::vector<unsigned char> pixels(20 * 20);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            pixels[static_cast<std::size_t>(y * 20 + x)] = static_cast<unsigned char>(y * 10 + x);
        }
    }
    const Layer<unsigned char> mask(20, 20, pixels.data(), FrameColorSpace::Grey);
    const keldra::ScaledSubImage<unsigned char> view(mask, 0.5f, 0, 0, 20, 20);
    EXPECT_EQ(view.limitX, 10);
    EXPECT_EQ(view.limitY, 10);
    struct Probe {
        int x, y, sourceX, sourceY;
    };
    const Probe probes[] = {{19, 19, 9, 9}, {40, 3, 9, 1}, {-5, 4, 0, 2}, {3, -100, 1, 0}, {2147483647, 0, 9, 0}};
    for (const Probe& p : probes) {
        EXPECT_EQ(view.ptr(p.x, p.y), mask.ptr(p.sourceX, p.sourceY)) << p.x << "," << p.y;
    }

    const keldra::ScaledSubImage<unsigned char> offset(mask, 0.5f, 4, 6, 8, 8);
    EXPECT_EQ(offset.data, mask.ptr(2, 3));
    EXPECT_EQ(offset.ptr(0, 0), mask.ptr(2, 3));
    EXPECT_EQ(offset.ptr(100, 100), mask.ptr(2 + 3, 3 + 3));

    const keldra::ScaledSubImage<unsigned char> none;
    EXPECT_EQ(none.channels, 1);
    EXPECT_EQ(none.scale, 1.0f);
}

TEST(SubImage, ViewsARegionWithTheSourcesStride) {
    std::vector<unsigned char> pixels = ramp(12);
    Layer<unsigned char> layer(4, 3, pixels.data(), FrameColorSpace::Grey);
    keldra::SubImage<unsigned char> region(layer, 1, 1, 2, 2);
    EXPECT_EQ(*region.ptr(0, 0), 6);
    EXPECT_EQ(*region.ptr(1, 1), 11);
    EXPECT_EQ(region.stride, 4);
    const keldra::SubImage<unsigned char> empty;
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.colorSpace, FrameColorSpace::Grey);
}

}  // namespace
