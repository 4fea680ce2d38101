#include "engine/image_tracking/SharedTrackingData.h"

namespace keldra {

SharedTrackingData& SharedTrackingData::get_instance() {
    static SharedTrackingData instance;
    return instance;
}

}  // namespace keldra
