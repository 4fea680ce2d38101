# Third-party libraries, all from Debian packages (see scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Eigen3 REQUIRED NO_MODULE)
find_package(LAPACK REQUIRED)
# libjpeg (libjpeg-turbo on Debian), the encoder under the image library's JPEG writer: the
# camera-frame converter drives it directly to keep its compressor between frames.
find_package(JPEG REQUIRED)
# Google Highway: the kernels' vector paths, one per instruction set, chosen at run time.
find_package(hwy REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
# Whole-buffer deflate of archive entries: several times faster than zlib at the same level.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(TOON REQUIRED IMPORTED_TARGET TooN)

# FreeImage ships neither a CMake package nor a pkg-config file.
find_path(FREEIMAGE_INCLUDE_DIR FreeImage.h REQUIRED)
find_library(FREEIMAGE_LIBRARY freeimage REQUIRED)
add_library(ovrix::freeimage INTERFACE IMPORTED)
target_include_directories(ovrix::freeimage SYSTEM INTERFACE ${FREEIMAGE_INCLUDE_DIR})
target_link_libraries(ovrix::freeimage INTERFACE ${FREEIMAGE_LIBRARY})

# The LZMA SDK (lzma-dev) ships as C sources. The engine compiles its decoder in; the encoder
# is built only for the tests and benchmarks that make compressed collections.
find_path(LZMA_SDK_DIR LzmaDec.c PATH_SUFFIXES lzma REQUIRED)
get_filename_component(LZMA_SDK_INCLUDE_DIR ${LZMA_SDK_DIR} DIRECTORY)
add_library(ovrix_lzma_encoder STATIC EXCLUDE_FROM_ALL ${LZMA_SDK_DIR}/LzmaEnc.c ${LZMA_SDK_DIR}/LzFind.c)
# Single-threaded match finder: the multi-threaded one is not shipped.
target_compile_definitions(ovrix_lzma_encoder PUBLIC _7ZIP_ST)
target_compile_options(ovrix_lzma_encoder PRIVATE -w)
target_include_directories(ovrix_lzma_encoder SYSTEM PUBLIC ${LZMA_SDK_INCLUDE_DIR})

# The object keypoint model's back end: XNNPACK over pthreadpool (neither ships a CMake package
# nor a pkg-config file), and the flat-buffer compiler with its header-only runtime for the
# model file schema.
find_path(XNNPACK_INCLUDE_DIR xnnpack.h REQUIRED)
find_library(XNNPACK_LIBRARY XNNPACK REQUIRED)
find_library(PTHREADPOOL_LIBRARY pthreadpool REQUIRED)
add_library(ovrix::xnnpack INTERFACE IMPORTED)
target_include_directories(ovrix::xnnpack SYSTEM INTERFACE ${XNNPACK_INCLUDE_DIR})
target_link_libraries(ovrix::xnnpack INTERFACE ${XNNPACK_LIBRARY} ${PTHREADPOOL_LIBRARY})
find_path(FLATBUFFERS_INCLUDE_DIR flatbuffers/flatbuffers.h REQUIRED)
find_program(OVRIX_FLATC flatc REQUIRED)
