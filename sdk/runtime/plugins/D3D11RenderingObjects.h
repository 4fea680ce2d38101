#pragma once

#include "platform/compat/d3d11/d3d11.h"

namespace ovrix::sdk {

// The Direct3D 11 device of one render call on a platform that draws with it; this system
// builds none. The device is not owned.
class D3D11RenderingObjects {
public:
    explicit D3D11RenderingObjects(ID3D11Device* device) : _device(device) {}

    ID3D11Device* getDevice() const { return _device; }

private:
    ID3D11Device* _device;
};

}  // namespace ovrix::sdk
