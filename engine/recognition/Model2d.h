#pragma once

#include "engine/map/SharedWrapper.h"
#include "engine/recognition/Model2dData.h"

namespace keldra {

// The handle of an image-target model, handed from recognition to the trackers and
// initialisers that start from a recognised target. Every copy shares one Model2dData, so a
// change made through one copy is seen through all: model->name = "poster".
class Model2d : public SharedWrapper<Model2dData> {
public:
    // A handle with a new, empty payload.
    Model2d();
    Model2d(const Model2d&) = default;
    Model2d& operator=(const Model2d&) = default;
    virtual ~Model2d();
};

}  // namespace keldra
