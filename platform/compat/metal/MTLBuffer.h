#pragma once

// A block of memory the CPU and the device share: `contents()` is the CPU's view of it.

#include <vector>

class MTLBuffer {
public:
    explicit MTLBuffer(unsigned long length) : _bytes(length) {}
    MTLBuffer(const MTLBuffer&) = delete;
    MTLBuffer& operator=(const MTLBuffer&) = delete;

    void* contents() { return _bytes.data(); }
    unsigned long length() const { return _bytes.size(); }

private:
    std::vector<unsigned char> _bytes;
};
