#pragma once

// Per-thread quality-of-service classes, shaped like the calls the SDK makes on the device.
//
// On the device a thread states how urgent its work is and the system schedules it
// accordingly. Linux has no such classes, and the closest real equivalents (real-time
// policies, negative nice values) need privileges and could starve the rest of the machine,
// so here the class is only recorded for the calling thread; scheduling is left unchanged.

#include <cerrno>

enum qos_class_t : unsigned int {
    QOS_CLASS_UNSPECIFIED = 0x00,
    QOS_CLASS_BACKGROUND = 0x09,
    QOS_CLASS_UTILITY = 0x11,
    QOS_CLASS_DEFAULT = 0x15,
    QOS_CLASS_USER_INITIATED = 0x19,
    QOS_CLASS_USER_INTERACTIVE = 0x21,
};

// Relative priorities within a class run from this value up to 0.
constexpr int QOS_MIN_RELATIVE_PRIORITY = -15;

// Records the calling thread's class: 0, or EINVAL (nothing recorded) for a class not listed
// above or a relative priority outside QOS_MIN_RELATIVE_PRIORITY..0.
int pthread_set_qos_class_self_np(qos_class_t qos, int relativePriority);

// The calling thread's class: QOS_CLASS_UNSPECIFIED until the thread set one.
qos_class_t qos_class_self();
