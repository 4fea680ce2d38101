/*
 * Encodes 8-bit grey or RGB images to JPEG with libjpeg and keeps one compressor alive across
 * images. The first encode() creates the compressor and routes its memory requests to per-pool
 * arenas and its output to a growable vector in State. Every callback finds that State through
 * client_data. Compressor errors longjmp back into encode(), which aborts the compressor and
 * returns false. Freeing a pool only rewinds its arena, so later frames of the same size reuse the
 * same memory.
 */
#include "common/camera/JpegEncoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace ovrix::common_code {

namespace {

// Alignment of every block handed to the compressor, and the padding added to its sample rows:
// its vector code reads and writes a little past a row's last sample, which its own allocator
// allows for in the same way.
constexpr std::size_t kAlignment = 64;
constexpr std::size_t kRowPadding = 128;
// First arena block; each new block doubles the last, giving 256 KiB, 512 KiB, 1 MiB and so on.
constexpr std::size_t kFirstBlockSize = 256 * 1024;
// Starting output buffer; emptyOutputBuffer doubles it whenever it fills.
constexpr std::size_t kFirstOutputSize = 64 * 1024;
// Rows passed to each jpeg_write_scanlines call.
constexpr int kRowsPerWrite = 16;

// For example, roundUp(100, 64) = 128, while roundUp(128, 64) stays 128.
std::size_t roundUp(std::size_t value, std::size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// Memory handed out in order from a few large blocks and taken back all at once. Taking it back
// keeps the memory (gathered into one block), so the next image's requests, which are the same,
// find it without calling the system allocator.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() { release(); }

    void* allocate(std::size_t bytes) {
        // A zero-byte request still takes 64 bytes, so every pointer handed out is distinct and
        // aligned.
        bytes = roundUp(std::max<std::size_t>(bytes, 1), kAlignment);
        // The search starts at the current block; space left in earlier blocks is not revisited
        // until reset().
        for (; _current < _blocks.size(); ++_current) {
            Block& block = _blocks[_current];
            if (block.size - block.used >= bytes) {
                void* data = block.data + block.used;
                block.used += bytes;
                return data;
            }
        }
        // A new block is at least the request. For example, a 600 KiB request after a 256 KiB
        // block takes max(600 KiB, 512 KiB).
        const std::size_t size = roundUp(std::max(bytes, _blocks.empty() ? kFirstBlockSize : 2 * _blocks.back().size),
                                         kAlignment);
        auto* data = static_cast<uint8_t*>(std::aligned_alloc(kAlignment, size));
        // If the block list cannot grow, the new memory is freed so it is not lost.
        if (data == nullptr || !addBlock(data, size)) {
            std::free(data);
            return nullptr;
        }
        _blocks.back().used = bytes;
        return data;
    }

    void reset() {
        // Merges the blocks so the next image fits in one: 256 KiB + 512 KiB become one 768 KiB
        // block. If that allocation fails, the arena is left empty and restarts at 256 KiB.
        if (_blocks.size() > 1) {
            std::size_t total = 0;
            for (const Block& block : _blocks) {
                total += block.size;
            }
            release();
            auto* data = static_cast<uint8_t*>(std::aligned_alloc(kAlignment, total));
            if (data != nullptr && !addBlock(data, total)) {
                std::free(data);
            }
        }
        for (Block& block : _blocks) {
            block.used = 0;
        }
        _current = 0;
    }

    void release() {
        for (const Block& block : _blocks) {
            std::free(block.data);
        }
        _blocks.clear();
        _current = 0;
    }

private:
    struct Block {
        uint8_t* data;
        std::size_t size;
        std::size_t used;
    };

    // The new block becomes current, so later requests are served from it first.
    bool addBlock(uint8_t* data, std::size_t size) {
        try {
            _blocks.push_back({data, size, 0});
        } catch (const std::bad_alloc&) {
            return false;
        }
        _current = _blocks.size() - 1;
        return true;
    }

    std::vector<Block> _blocks;
    std::size_t _current = 0;
};

}  // namespace

// Everything one compressor needs. The compressor's callbacks reach it through client_data.
struct JpegEncoder::State {
    jpeg_compress_struct compressor{};
    jpeg_error_mgr errors{};
    jpeg_destination_mgr destination{};
    // The compressor's own memory methods, for what our arenas do not serve (virtual arrays,
    // which these settings never use) and for its final teardown.
    jpeg_memory_mgr libraryMemory{};
    // One arena per libjpeg pool, indexed by the pool id the compressor passes.
    Arena pools[JPOOL_NUMPOOLS];
    // Set by encode(); errorExit jumps here.
    std::jmp_buf failure{};
    bool created = false;
    std::vector<uint8_t> output;
    // Bytes of the last image; the output vector itself only grows.
    std::size_t used = 0;
};

namespace {

using State = JpegEncoder::State;

// Valid only after create() has stored &state in client_data.
State& stateOf(j_common_ptr info) {
    return *static_cast<State*>(info->client_data);
}

// Replaces the standard handler, which would end the process, with a jump back into encode().
[[noreturn]] void errorExit(j_common_ptr info) {
    std::longjmp(stateOf(info).failure, 1);
}

[[noreturn]] void fail(j_common_ptr info, int code) {
    info->err->msg_code = code;
    (*info->err->error_exit)(info);
    std::abort();  // error_exit never returns
}

// Warnings and trace messages are dropped.
void ignoreMessage(j_common_ptr /*info*/) {}

// Bad pool ids and exhausted memory leave through the error exit, so the compressor never receives
// null.
void* allocate(j_common_ptr info, int pool, std::size_t bytes) {
    if (pool < 0 || pool >= JPOOL_NUMPOOLS) {
        fail(info, JERR_BAD_POOL_ID);
    }
    void* data = stateOf(info).pools[pool].allocate(bytes);
    if (data == nullptr) {
        fail(info, JERR_OUT_OF_MEMORY);
    }
    return data;
}

void* allocSmall(j_common_ptr info, int pool, std::size_t bytes) {
    return allocate(info, pool, bytes);
}

void* allocLarge(j_common_ptr info, int pool, std::size_t bytes) {
    return allocate(info, pool, bytes);
}

JSAMPARRAY allocSampleArray(j_common_ptr info, int pool, JDIMENSION samplesPerRow, JDIMENSION rows) {
    // Rows are padded to 128 bytes: 1000 samples become 1024 bytes per row. The pointers and the
    // samples come from two allocations in the same pool.
    const std::size_t rowBytes = roundUp(static_cast<std::size_t>(samplesPerRow) * sizeof(JSAMPLE), kRowPadding);
    auto* pointers = static_cast<JSAMPARRAY>(allocate(info, pool, rows * sizeof(JSAMPROW)));
    auto* samples = static_cast<uint8_t*>(allocate(info, pool, rows * rowBytes));
    for (JDIMENSION r = 0; r < rows; ++r) {
        pointers[r] = reinterpret_cast<JSAMPROW>(samples + r * rowBytes);
    }
    return pointers;
}

JBLOCKARRAY allocBlockArray(j_common_ptr info, int pool, JDIMENSION blocksPerRow, JDIMENSION rows) {
    // Coefficient rows are packed without padding.
    const std::size_t rowBytes = static_cast<std::size_t>(blocksPerRow) * sizeof(JBLOCK);
    auto* pointers = static_cast<JBLOCKARRAY>(allocate(info, pool, rows * sizeof(JBLOCKROW)));
    auto* blocks = static_cast<uint8_t*>(allocate(info, pool, rows * rowBytes));
    for (JDIMENSION r = 0; r < rows; ++r) {
        pointers[r] = reinterpret_cast<JBLOCKROW>(blocks + r * rowBytes);
    }
    return pointers;
}

// Rewinds the arena but keeps its memory, then lets the library free what it allocated itself in
// that pool.
void freePool(j_common_ptr info, int pool) {
    State& state = stateOf(info);
    if (pool >= 0 && pool < JPOOL_NUMPOOLS) {
        state.pools[pool].reset();
    }
    state.libraryMemory.free_pool(info, pool);
}

// Runs during jpeg_destroy_compress: the arenas give their memory back, then the library tears
// down its own.
void selfDestruct(j_common_ptr info) {
    State& state = stateOf(info);
    for (Arena& arena : state.pools) {
        arena.release();
    }
    state.libraryMemory.self_destruct(info);
}

// Failures leave the compressor through errorExit, outside any handler.
bool grow(std::vector<uint8_t>& output, std::size_t size) {
    try {
        output.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Runs at the start of each image. The buffer kept from earlier images is reused, and writing
// restarts at its first byte.
void initDestination(j_compress_ptr info) {
    State& state = stateOf(reinterpret_cast<j_common_ptr>(info));
    if (state.output.size() < kFirstOutputSize && !grow(state.output, kFirstOutputSize)) {
        fail(reinterpret_cast<j_common_ptr>(info), JERR_OUT_OF_MEMORY);
    }
    state.destination.next_output_byte = state.output.data();
    state.destination.free_in_buffer = state.output.size();
}

// Called when the buffer is full: it grows, and the bytes written so far stay where they are.
boolean emptyOutputBuffer(j_compress_ptr info) {
    State& state = stateOf(reinterpret_cast<j_common_ptr>(info));
    const std::size_t written = state.output.size();
    // A full 64 KiB buffer grows to 128 KiB and writing resumes at byte 65536. The pointer is
    // taken from data() again because resizing may move the buffer.
    if (!grow(state.output, 2 * written)) {
        fail(reinterpret_cast<j_common_ptr>(info), JERR_OUT_OF_MEMORY);
    }
    state.destination.next_output_byte = state.output.data() + written;
    state.destination.free_in_buffer = state.output.size() - written;
    return TRUE;
}

void termDestination(j_compress_ptr info) {
    State& state = stateOf(reinterpret_cast<j_common_ptr>(info));
    // For example, a 131072-byte buffer with 5000 bytes free gives 126072 used.
    state.used = state.output.size() - state.destination.free_in_buffer;
}

// Makes the compressor (once) and routes its memory to the arenas; may leave through
// errorExit like any compressor call.
void create(State& state) {
    // The error hooks go in before jpeg_create_compress, so failures during creation also jump
    // back.
    state.compressor.err = jpeg_std_error(&state.errors);
    state.errors.error_exit = errorExit;
    state.errors.output_message = ignoreMessage;
    state.compressor.client_data = &state;
    jpeg_create_compress(&state.compressor);
    // Set immediately, so the failure path and the destructor both deal with the created
    // compressor.
    state.created = true;

    jpeg_memory_mgr* memory = state.compressor.mem;
    // The library's own methods are saved before being overridden; freePool and selfDestruct still
    // call them.
    state.libraryMemory = *memory;
    memory->alloc_small = allocSmall;
    memory->alloc_large = allocLarge;
    memory->alloc_sarray = allocSampleArray;
    memory->alloc_barray = allocBlockArray;
    memory->free_pool = freePool;
    memory->self_destruct = selfDestruct;

    state.destination.init_destination = initDestination;
    state.destination.empty_output_buffer = emptyOutputBuffer;
    state.destination.term_destination = termDestination;
    state.compressor.dest = &state.destination;
}

}  // namespace

// The compressor itself is created lazily, inside encode()'s jump protection.
JpegEncoder::JpegEncoder() : _state(std::make_unique<State>()) {}

JpegEncoder::~JpegEncoder() {
    if (_state->created) {
        jpeg_destroy_compress(&_state->compressor);
    }
}

bool JpegEncoder::encode(const uint8_t* pixels, int width, int height, std::size_t rowStride, int components) {
    State& state = *_state;
    // Cleared first, so a failed encode leaves size() at 0.
    state.used = 0;
    if (setjmp(state.failure) != 0) {
        // Aborting returns the compressor to a reusable state, so the next encode() can use it
        // without creating it again.
        if (state.created) {
            jpeg_abort_compress(&state.compressor);
        }
        state.used = 0;
        return false;
    }
    if (!state.created) {
        create(state);
    }
    jpeg_compress_struct& compressor = state.compressor;
    compressor.image_width = static_cast<JDIMENSION>(width);
    compressor.image_height = static_cast<JDIMENSION>(height);
    compressor.input_components = components;
    // Any component count other than 1 is treated as RGB.
    compressor.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the colour space must be set before this call.
    jpeg_set_defaults(&compressor);
    // The image library writes its bitmaps' resolution, by default 2835 dots per metre, as
    // rounded dots per inch.
    const auto dotsPerInch = static_cast<UINT16>(0.5 + 0.0254 * 2835);
    // 0.5 + 0.0254 × 2835 = 72.509, which truncates to 72.
    compressor.X_density = dotsPerInch;
    compressor.Y_density = dotsPerInch;
    // Unit 1 means dots per inch in the JFIF header.
    compressor.density_unit = 1;
    jpeg_set_quality(&compressor, 75, TRUE);
    // Writes the full tables and calls initDestination.
    jpeg_start_compress(&compressor, TRUE);
    JSAMPROW rows[kRowsPerWrite];
    while (compressor.next_scanline < compressor.image_height) {
        const JDIMENSION next = compressor.next_scanline;
        // For a height of 100, the loop writes six batches of 16 rows, then 4.
        const JDIMENSION count = std::min<JDIMENSION>(kRowsPerWrite, compressor.image_height - next);
        for (JDIMENSION r = 0; r < count; ++r) {
            // libjpeg takes non-const row pointers, so the const qualifier is cast away here.
            rows[r] = const_cast<JSAMPROW>(pixels + (next + r) * rowStride);
        }
        jpeg_write_scanlines(&compressor, rows, count);
    }
    // Calls termDestination, which records the byte count that size() returns.
    jpeg_finish_compress(&compressor);
    return true;
}

const uint8_t* JpegEncoder::data() const {
    // Can be non-null while size() is 0, for example after a failed encode.
    return _state->output.data();
}

std::size_t JpegEncoder::size() const {
    return _state->used;
}

}  // namespace ovrix::common_code
