#pragma once

// The keys and values of a drawable layer's properties.

inline constexpr char kEAGLDrawablePropertyRetainedBacking[] = "kEAGLDrawablePropertyRetainedBacking";
inline constexpr char kEAGLDrawablePropertyColorFormat[] = "kEAGLDrawablePropertyColorFormat";
inline constexpr char kEAGLColorFormatRGBA8[] = "EAGLColorFormatRGBA8";
inline constexpr char kEAGLColorFormatRGB565[] = "EAGLColorFormatRGB565";
