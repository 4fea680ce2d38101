#pragma once

// Capture-session presets: strings naming a capture size, as on the device.

#include <string>

using AVCaptureSessionPreset = std::string;

inline constexpr char AVCaptureSessionPreset352x288[] = "AVCaptureSessionPreset352x288";
inline constexpr char AVCaptureSessionPreset640x480[] = "AVCaptureSessionPreset640x480";
inline constexpr char AVCaptureSessionPreset1280x720[] = "AVCaptureSessionPreset1280x720";
inline constexpr char AVCaptureSessionPreset1920x1080[] = "AVCaptureSessionPreset1920x1080";
