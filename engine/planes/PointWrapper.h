#pragma once

namespace recon {

// A point as the nearest-neighbour forest sees it: three consecutive coordinates and an index
// that is negative for a point no longer in use.
template <typename T, typename I>
class PointWrapper {
public:
    virtual const T* pos() const = 0;
    virtual const I* idx() const = 0;
    virtual bool valid() const = 0;
    virtual ~PointWrapper() = default;

protected:
    PointWrapper() = default;
    PointWrapper(const PointWrapper&) = default;
    PointWrapper& operator=(const PointWrapper&) = default;
};

}  // namespace recon
