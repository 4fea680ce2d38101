#pragma once

// Media types, as the capture classes name them; values as on the device.

#include <string>

using AVMediaType = std::string;

inline constexpr char AVMediaTypeVideo[] = "vide";
