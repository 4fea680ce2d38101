#pragma once

// Forward declarations of the foundation types that kernel and dispatcher interfaces name, so
// that their headers stay light.
namespace keldra {
class InterestPoint;
class Level;
template <typename T>
class BaseLayer;
template <typename T>
class Layer;
template <typename T>
class ScaledSubImage;
}  // namespace keldra
