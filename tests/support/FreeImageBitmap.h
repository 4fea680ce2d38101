#pragma once

#include <FreeImage.h>

#include <memory>

namespace ovrix::test {

// A bitmap of the image library, unloaded when its owner goes.
struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

}  // namespace ovrix::test
