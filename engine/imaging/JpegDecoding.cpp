#include "engine/imaging/JpegDecoding.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace keldra {

namespace {

// Decoded rows are kept in bands of about this many bytes until the image is whole, so that
// memory follows the rows the data really holds.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

// The most the codec library itself may hold. A picture coded in several scans (progressive,
// or sequential with a scan per component) is held whole as coefficients, two bytes per sample,
// before its first row comes out, and a header of a few hundred bytes can state any size
// within the decode budget: the library would reserve and clear that memory before it finds
// the data missing. Two bytes per pixel of the decode budget, and room for the tables and row
// buffers, take a progressive colour photo of 44 megapixels with the usual halved chroma (22
// with full chroma) and a grey one of the whole budget; a single-scan picture needs a few rows
// of blocks only.
constexpr long kMaxCodecBytes = 2 * Image<unsigned char>::kMaxDecodedPixels + (long{8} << 20);

struct ErrorManager {
    jpeg_error_mgr pub;  // first: the codec library hands out a pointer to it
    std::jmp_buf jump;
};

[[noreturn]] void leave(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// A fatal error ends the decoding, except a marker the codec library does not know, which is
// passed over as the image library's loader passes over it.
void onError(j_common_ptr info) {
    if (info->err->msg_code != JERR_UNKNOWN_MARKER) {
        leave(info);
    }
}

// The codec library would go on past the end of the data with zeros (and the source with a
// made-up end marker): the decoding ends there instead. Other warnings and traces are passed
// over in silence.
void onMessage(j_common_ptr info, int level) {
    if (level >= 0) {
        return;
    }
    if (info->err->msg_code == JWRN_HIT_MARKER || info->err->msg_code == JWRN_JPEG_EOF) {
        leave(info);
    }
    ++info->err->num_warnings;
}

// The image library's conversion of the codec library's (inverted) CMYK samples.
void cmykToRgb(const unsigned char* cmyk, unsigned char* rgb, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
        const unsigned k = cmyk[3];
        rgb[0] = static_cast<unsigned char>(k * cmyk[0] / 255);
        rgb[1] = static_cast<unsigned char>(k * cmyk[1] / 255);
        rgb[2] = static_cast<unsigned char>(k * cmyk[2] / 255);
    }
}

struct Decoder {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    std::vector<std::vector<unsigned char>> bands;
    std::vector<unsigned char> cmykRow;
    std::size_t rowBytes = 0;
    FrameColorSpace colorSpace = FrameColorSpace::Grey;

    Decoder() {
        info.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = onError;
        errors.pub.emit_message = onMessage;
    }
    // Also when the decompressor was never made (it has no memory manager then).
    ~Decoder() { jpeg_destroy_decompress(&info); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
};

// Reads the rows into the decoder's bands. The codec library leaves it by a jump on any error:
// no object with a destructor lives in this function (all state is the decoder's), so the
// jump skips nothing.
JpegDecoding decodeRows(Decoder& d, const unsigned char* data, std::size_t size, bool grey) {
    if (setjmp(d.errors.jump) != 0) {
        // Beyond kMaxCodecBytes the library asks for a backing store, which it has not.
        return d.errors.pub.msg_code == JERR_NO_BACKING_STORE ? JpegDecoding::TooLarge : JpegDecoding::Failed;
    }
    jpeg_create_decompress(&d.info);
    d.info.mem->max_memory_to_use = kMaxCodecBytes;
    jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d.info, TRUE);
    if (!Image<unsigned char>::withinDecodeBudget(d.info.image_width, d.info.image_height)) {
        return JpegDecoding::TooLarge;
    }
    // The image library's default (fast) settings.
    d.info.dct_method = JDCT_IFAST;
    d.info.do_fancy_upsampling = FALSE;
    if (grey) {
        d.info.out_color_space = JCS_GRAYSCALE;
    }
    jpeg_start_decompress(&d.info);
    const bool cmyk = d.info.output_components == 4 && d.info.out_color_space == JCS_CMYK;
    if (d.info.output_components == 1) {
        d.colorSpace = FrameColorSpace::Grey;
    } else if (cmyk || (d.info.output_components == 3 && d.info.out_color_space == JCS_RGB)) {
        d.colorSpace = FrameColorSpace::RGB;
    } else {
        return JpegDecoding::Failed;
    }
    const std::size_t width = d.info.output_width;
    d.rowBytes = width * static_cast<std::size_t>(channelsOf(d.colorSpace));
    const JDIMENSION rowsPerBand = static_cast<JDIMENSION>(std::max<std::size_t>(1, kBandBytes / d.rowBytes));
    if (cmyk) {
        d.cmykRow.resize(width * 4);
    }
    while (d.info.output_scanline < d.info.output_height) {
        if (d.bands.empty() || d.bands.back().size() == d.bands.back().capacity()) {
            const JDIMENSION rows = std::min(rowsPerBand, d.info.output_height - d.info.output_scanline);
            d.bands.emplace_back();
            d.bands.back().reserve(rows * d.rowBytes);
        }
        std::vector<unsigned char>& band = d.bands.back();
        const std::size_t at = band.size();
        band.resize(at + d.rowBytes);
        JSAMPROW row = cmyk ? d.cmykRow.data() : band.data() + at;
        if (jpeg_read_scanlines(&d.info, &row, 1) != 1) {
            return JpegDecoding::Failed;
        }
        if (cmyk) {
            cmykToRgb(d.cmykRow.data(), band.data() + at, width);
        }
    }
    jpeg_finish_decompress(&d.info);
    return JpegDecoding::Decoded;
}

}  // namespace

JpegDecoding decodeJpeg(const unsigned char* data, std::size_t size, bool grey, Image<unsigned char>& image) {
    if (data == nullptr || size == 0) {
        return JpegDecoding::Failed;
    }
    try {
        Decoder decoder;
        const JpegDecoding result = decodeRows(decoder, data, size, grey);
        if (result != JpegDecoding::Decoded) {
            return result;
        }
        image.resize(static_cast<int>(decoder.info.output_width), static_cast<int>(decoder.info.output_height),
                     nullptr, 0, decoder.colorSpace);
        int y = 0;
        for (const std::vector<unsigned char>& band : decoder.bands) {
            for (std::size_t at = 0; at < band.size(); at += decoder.rowBytes, ++y) {
                std::memcpy(image.ptr(0, y), band.data() + at, decoder.rowBytes);
            }
        }
        return JpegDecoding::Decoded;
    } catch (const std::bad_alloc&) {
        // No memory for rows the data holds: as the image library's loader, no image.
        return JpegDecoding::Failed;
    }
}

}  // namespace keldra
