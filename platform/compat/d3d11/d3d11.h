#pragma once

// The Direct3D 11 device of another platform's rendering objects. Nothing on this platform
// makes one or looks inside it: the type stays incomplete, and holders keep a pointer.
struct ID3D11Device;
