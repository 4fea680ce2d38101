/*
 * Stores a description as its subtype and dimensions. The getters fall back to zero values for a
 * nil reference.
 */
#include "platform/compat/coremedia/CMFormatDescription.h"

struct opaqueCMFormatDescription {
    FourCharCode subtype;
    CMVideoDimensions dimensions;
};

FourCharCode CMFormatDescriptionGetMediaSubType(const CMFormatDescriptionRef& description) {
    return description ? description->subtype : 0;
}

CMVideoDimensions CMVideoFormatDescriptionGetDimensions(const CMVideoFormatDescriptionRef& description) {
    return description ? description->dimensions : CMVideoDimensions{};
}

namespace ovrix::compat {

// Each call makes a new shared description, so equal arguments still give distinct objects.
CMVideoFormatDescriptionRef makeVideoFormatDescription(FourCharCode subtype, int32_t width, int32_t height) {
    return std::make_shared<const opaqueCMFormatDescription>(
        opaqueCMFormatDescription{subtype, CMVideoDimensions{width, height}});
}

}  // namespace ovrix::compat
