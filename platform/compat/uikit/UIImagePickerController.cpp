/*
 * Keeps one atomic availability flag per source type, indexed by the enum's value; all three start
 * true.
 */
#include "platform/compat/uikit/UIImagePickerController.h"

#include <atomic>

namespace {

constexpr int kPickerSourceTypes = 3;

std::atomic<bool>* pickerSourceAvailability(UIImagePickerControllerSourceType sourceType) {
    static std::atomic<bool> available[kPickerSourceTypes] = {true, true, true};
    // Values outside 0..2 get no flag, so queries answer NO and setting is ignored.
    if (sourceType < 0 || sourceType >= kPickerSourceTypes) {
        return nullptr;
    }
    return &available[sourceType];
}

}  // namespace

bool UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType sourceType) {
    const std::atomic<bool>* available = pickerSourceAvailability(sourceType);
    return available != nullptr && available->load();
}

namespace ovrix::compat {

bool setSourceTypeAvailable(UIImagePickerControllerSourceType sourceType, bool available) {
    std::atomic<bool>* flag = pickerSourceAvailability(sourceType);
    // exchange returns the old flag. Turning the camera off when it was on returns YES; doing it
    // again returns NO.
    return flag != nullptr && flag->exchange(available);
}

}  // namespace ovrix::compat
