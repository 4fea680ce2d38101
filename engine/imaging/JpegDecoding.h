#pragma once

#include "engine/foundation/Image.h"

#include <cstddef>

namespace keldra {

enum class JpegDecoding {
    Decoded,
    // The header states more pixels than the decode budget of Image<unsigned char>, or a
    // picture coded in several scans whose coefficients the codec library would hold exceed
    // its memory cap.
    TooLarge,
    // Anything else the decoder cannot make a whole image of.
    Failed,
};

// Decodes the JPEG `data` into `image`: one grey channel when the picture is grey or `grey`
// asks for it, else RGB (CMYK pictures are converted as the image library converts them). The
// pixels are those the image library's JPEG loader gives with its default settings, over the
// same codec library.
//
// The data is untrusted. The size is checked against the decode budget from the header, before
// anything is decoded. The codec library's own memory is capped: a progressive picture is held
// whole as coefficients before its first row, and one whose coefficients pass the cap is
// refused before they are allocated. The pixel memory grows with the rows actually decoded:
// data that ends before its image does (the entropy-coded data runs out in a scan, or the file
// before its end marker) fails the decoding at that point instead of being filled in.
// Otherwise decoding goes on over what the codec library only warns about, as the image
// library's loader does. On anything but Decoded the image is left as it was.
JpegDecoding decodeJpeg(const unsigned char* data, std::size_t size, bool grey, Image<unsigned char>& image);

}  // namespace keldra
