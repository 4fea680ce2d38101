#pragma once

#include "engine/serialization/Serializable.h"
#include "engine/serialization/Variant.h"

#include <TooN/se3.h>

#include <cstddef>
#include <memory>

namespace keldra {

class Mesh;

// The 3-D edge model of an object target, shared by handle (std::shared_ptr) between its map and
// the object tracker. Object tracking implements it; a map only asks for what is declared here:
// it counts the model's edge tracking points, hands out the rendering data of its mesh, and moves
// and scales the model together with its keyframes and points.
//
// A map stores its edge model by handle; reading one needs the concrete class, so object
// tracking installs a maker of empty models. Without a maker a stored edge model is skipped and
// the map reads without it.
class EdgeModel : public Serializable {
public:
    using Maker = std::shared_ptr<EdgeModel> (*)();

    // The maker of empty models for reading (null removes it); may be called from any thread.
    static void setMaker(Maker maker);
    // An empty model from the maker; null without one.
    static std::shared_ptr<EdgeModel> make();

    // The textured mesh of the object; null when the model has none.
    virtual std::shared_ptr<Mesh> getMesh() const = 0;
    // The number of edge tracking points the model holds.
    virtual std::size_t getNbOfEdgeTrackingPts() const = 0;
    // The world moved so that points p become `transform` p (and its mesh with it).
    virtual void applyGlobalTransformationToEdgeModel(const TooN::SE3<float>& transform) = 0;
    // The world is scaled about its origin.
    virtual void applyGlobalScaleToEdgeModel(double scale) = 0;
};

}  // namespace keldra

// The edge model as a handle: its record once per stream, later conversions by index. The class
// is abstract, so the record's shape and the instances read come from EdgeModel::make.
template <>
struct Variant::Convert<std::shared_ptr<keldra::EdgeModel>> {
    static void VfromT(const std::shared_ptr<keldra::EdgeModel>& model, Variant& target, SerializerCache& cache) {
        target.assignHandle(model, cache);
        if (const std::shared_ptr<keldra::EdgeModel> shape = keldra::EdgeModel::make()) {
            Variant record;
            record.copyFrom(*shape, cache);
            target.setBaseTemplate(record);
        }
    }
    // The shared instance of the handle's index; null without a maker, for index 0 or for a
    // value that is no handle.
    static void TfromV(Variant& source, std::shared_ptr<keldra::EdgeModel>& model, SerializerCache& cache) {
        std::shared_ptr<Serializable> instance = keldra::EdgeModel::make();
        if (source.getType() != Variant::Handle) {
            model.reset();
            return;
        }
        source.dereference(instance, cache);
        model = std::dynamic_pointer_cast<keldra::EdgeModel>(instance);
    }
};
