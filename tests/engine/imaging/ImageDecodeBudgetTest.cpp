/*
 * Checks that every way of decoding a picture (stream, memory, file and serialized record) refuses
 * one whose header states more pixels than the budget allows, leaving a defined result. The
 * oversized pictures are real small encodings with only their header size rewritten, so a refusal
 * must come from reading the header and not from running out of data.
 */
#include "engine/foundation/Image.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/support/ImageTestSupport.h"
#include "tests/support/TempDir.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace keldra::test {
namespace {

class ImageDecodeBudget : public FreeImageTest {};

// A real JPEG of 16 x 8 whose frame header then states width x height: a decoder that trusts
// the header asks for width x height pixels before it reads any.
std::vector<unsigned char> jpegStating(int width, int height) {
    std::vector<unsigned char> jpeg;
    Image8::toStream(jpeg, texturedGrey(16, 8));
    // Finds the first 0xFF 0xC0 frame marker; the JPEG frame header holds height and then width as
    // big-endian 16-bit values at offsets 5 to 8 from the marker.
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
            jpeg[i + 5] = static_cast<unsigned char>(height >> 8);
            jpeg[i + 6] = static_cast<unsigned char>(height & 0xff);
            jpeg[i + 7] = static_cast<unsigned char>(width >> 8);
            jpeg[i + 8] = static_cast<unsigned char>(width & 0xff);
            return jpeg;
        }
    }
    // Without a marker the test records a failure and returns the untouched encoding.
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

std::vector<unsigned char> pngOf(int width, int height) {
    // A one-row PNG of 8 bits per pixel whose value is the column truncated to a byte, used for
    // widths at and just past 32768.
    return encodePicture(width, height, 8, FIF_PNG, [](int x, int) { return std::vector<unsigned char>{
                                                                         static_cast<unsigned char>(x)}; });
}

// One picture, whether it should decode, and the width each decoder must report.
struct Stated {
    const char* name;
    std::vector<unsigned char> bytes;
    bool decoded;
    int width;
};

TEST_F(ImageDecodeBudget, EveryDecoderRefusesAPictureBeyondTheBudgetFromItsHeader) {
    // 8193 x 8193 keeps each side under 32768 but is 67,125,249 pixels, so it fails on the pixel
    // count alone; 32768 wide passes while 32769 fails.
    const Stated cases[] = {
        {"jpeg of 30258 x 60422", jpegStating(30258, 60422), false, 0},
        {"jpeg wider than a side may be", jpegStating(32769, 8), false, 0},
        {"jpeg of more pixels than allowed", jpegStating(8193, 8193), false, 0},
        {"jpeg within the budget", jpegStating(16, 8), true, 16},
        {"png wider than a side may be", pngOf(32769, 1), false, 0},
        {"png as wide as a side may be", pngOf(32768, 1), true, 32768},
    };
    ovrix::test::TempDir dir;
    for (const Stated& c : cases) {
        SCOPED_TRACE(c.name);
        // This starts as a 3 x 3 colour image so a refusal can be seen to reset it to empty grey
        // and not merely leave it alone.
        Image8 fromStream(3, 3, nullptr, FrameColorSpace::RGB);
        Image8::fromStream(c.bytes, fromStream, false);
        Image8 fromMemory;
        Image8::loadFromMemory(c.bytes.data(), static_cast<unsigned int>(c.bytes.size()), 4, 4, fromMemory);
        const std::string path = dir.file("picture");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        Image8 fromFile;
        Image8::loadFromFile(path, fromFile);
        // All three decoders must agree on every case.
        for (const Image8* image : {&fromStream, &fromMemory, &fromFile}) {
            EXPECT_EQ(image->width, c.width);
            if (!c.decoded) {
                EXPECT_EQ(image->height, 0);
                EXPECT_EQ(image->colorSpace, FrameColorSpace::Grey);
            }
        }
    }
}

// A record holding an image, as stored layers hold theirs.
struct Keyframe : Serializable {
    Image8 image;
    int index = 0;

    // The image goes under "image" through the Variant converter, and the index is stored as a
    // plain Variant.
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override {
        Variant::Convert<Image8>::VfromT(image, composite["image"], cache);
        composite["index"] = Variant(index);
    }
    // The index is read before the image, so a failing image leaves it already set.
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override {
        index = composite["index"].as<int>();
        Variant::Convert<Image8>::TfromV(composite["image"], image, cache);
    }
};

TEST_F(ImageDecodeBudget, AStoredImageBeyondTheBudgetFailsItsStream) {
    Keyframe stored;
    stored.image = texturedGrey(16, 8);
    stored.index = 4;
    std::ostringstream out;
    BinaryOutputStream writer(out);
    writer << stored;
    std::string bytes = out.str();
    // Put the oversized picture in place of the stored one (same length, so the stream stays
    // well formed).
    std::vector<unsigned char> original;
    Image8::toStream(original, stored.image);
    const std::vector<unsigned char> oversized = jpegStating(30258, 60422);
    // Both encodings come from texturedGrey(16, 8) and differ only in four header bytes, so equal
    // length lets the swap keep every length field in the stream valid.
    ASSERT_EQ(original.size(), oversized.size());
    const auto at = bytes.find(std::string(original.begin(), original.end()));
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, oversized.size(), std::string(oversized.begin(), oversized.end()));

    Keyframe read;
    // A preset 2 x 2 image shows that a failed read leaves it as it was.
    read.image = Image8(2, 2, nullptr, FrameColorSpace::Grey);
    std::istringstream in(bytes);
    BinaryInputStream reader(in);
    reader >> read;
    // Reading the record must put the reader in a failed state rather than decode the oversized
    // picture.
    EXPECT_FALSE(reader.good());
    EXPECT_EQ(read.image.width, 2);

    // Calling the image's own fromCompositeData directly with a "JPG" blob raises
    // std::length_error instead, and still leaves the image at width 2.
    std::map<std::string, Variant> composite{{"JPG", Variant::makeBlob(oversized)}};
    SerializerCache cache;
    Image8 image(2, 2, nullptr, FrameColorSpace::Grey);
    EXPECT_THROW(image.fromCompositeData(composite, cache), std::length_error);
    EXPECT_EQ(image.width, 2);
}

}  // namespace
}  // namespace keldra::test
