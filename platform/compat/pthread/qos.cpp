/*
 * Checks a QoS class and relative priority, then records the class in thread-local storage without
 * touching scheduling.
 */
#include "platform/compat/pthread/qos.h"

namespace {

// Each thread starts unspecified, independent of other threads.
thread_local qos_class_t tClass = QOS_CLASS_UNSPECIFIED;

}  // namespace

int pthread_set_qos_class_self_np(qos_class_t qos, int relativePriority) {
    switch (qos) {
    case QOS_CLASS_UNSPECIFIED:
    case QOS_CLASS_BACKGROUND:
    case QOS_CLASS_UTILITY:
    case QOS_CLASS_DEFAULT:
    case QOS_CLASS_USER_INITIATED:
    case QOS_CLASS_USER_INTERACTIVE:
        break;
    default:
        return EINVAL;
    }
    // The accepted range is -15..0 inclusive. For example, -16 or 1 returns EINVAL and leaves the
    // recorded class unchanged.
    if (relativePriority < QOS_MIN_RELATIVE_PRIORITY || relativePriority > 0) {
        return EINVAL;
    }
    tClass = qos;
    return 0;
}

qos_class_t qos_class_self() {
    return tClass;
}
