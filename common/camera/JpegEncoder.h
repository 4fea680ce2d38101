#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ovrix::common_code {

// Baseline JPEG encoding with exactly the image library's default JPEG settings (quality 75,
// JFIF header at 72 dots per inch, 4:2:0 chroma for colour, standard Huffman tables), so its
// bytes are those the library writes for the same pixels. Unlike the library's writer it keeps
// its compressor, the compressor's working memory and its output buffer from one image to the
// next: once they have grown to a frame size, encoding another frame allocates nothing.
// One thread uses an encoder at a time.
class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Encodes width x height pixels of `components` bytes (1 grey, 3 red-green-blue), top row
    // first, rows `rowStride` bytes apart. False when the compressor fails (no memory); the
    // previous image's bytes are gone either way.
    bool encode(const uint8_t* pixels, int width, int height, std::size_t rowStride, int components);

    // The last image's bytes; valid until the next encode() or the encoder's destruction.
    const uint8_t* data() const;
    std::size_t size() const;

    // The compressor, its memory and its output (defined beside the compressor's callbacks).
    struct State;

private:
    std::unique_ptr<State> _state;
};

}  // namespace ovrix::common_code
