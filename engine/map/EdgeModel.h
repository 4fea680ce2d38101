#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/serialization/Serializable.h"
#include "engine/serialization/Variant.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace keldra {

class EdgeModelRenderer;
class EdgeTrackingPoint;
class EdgeVisibilityLut;
class EdgeVisibilityNet;
class InternalStats;
template <typename T>
class Layer;
class Mesh;

// The 3-D edge model of an object target: sample points on the object's model edges (the line
// model), their extent, an optional textured mesh with per-texture masks, and what decides which
// edges a camera pose sees: a small network, a pose-keyed look-up table or, without either, the
// projection of each point alone. A map owns its model through a shared pointer and stores it
// under "edgeModel"; the object tracker brings the points up to date for each predicted pose and
// picks a spread-out subset of them for its pose optimiser.
//
// Declared here, with the map, which counts its points, hands out its mesh and moves and scales
// it with everything else; object tracking implements it (engine/object_tracking/EdgeModel.cpp).
//
// Per frame, on the tracker's thread: prepareProjectedLineModel with the pose predicted for the
// next frame; in that frame refreshProjectedLineModel with the same pose, then
// selectEdgeTrackingPoints. The pose must move by more than the motion threshold from the pose of
// the last visibility decision (needsReprojection) for refresh and selection to do anything. init
// runs before all three. No lock of its own: the map's guards order the global transformation and
// scale against the tracker; updateInternalStats takes the statistics' lock.
//
// Record members: "lineModel" (an array of point handles, in list order; a point met again in a
// pass is an empty handle of the same index), "scale" (the Scale record), "edgeVisibilityNet",
// "edgeVisibilityLut", "mesh" (handles, null when absent), "texIgnoreMap" (an array of
// [texture id, mask handle] in id order). Reading takes each member that is present and removes
// it; absent ones keep their values. A "lineModel" element that is no edge tracking point refuses
// the record (std::invalid_argument naming the element, the model unchanged): every visibility
// flag list is indexed like the line model. A texture mask whose record its layer refuses is
// dropped with a warning, the other masks kept; of a texture id stored twice the first mask
// counts. A record without a scale takes its mesh's.
class EdgeModel : public Serializable {
public:
    using Maker = std::shared_ptr<EdgeModel> (*)();

    // The extent of the line model in model coordinates. The six bounds and maxCoordValue are NaN
    // until computed (EdgeModel::updateScale) or read, the radius NaN while no scale is known.
    //
    // Record members: "xMin", "xMax", "yMin", "yMax", "zMin", "zMax", "maxCoordValue" (floats),
    // "boundingSphereCenter" (an array of three floats), "boundingSphereRadius" (a float).
    class Scale : public Serializable {
    public:
        Scale();

        void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
        void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

        float xMin;
        float xMax;
        float yMin;
        float yMax;
        float zMin;
        float zMax;
        float maxCoordValue;  // the largest absolute value of the six bounds
        TooN::Vector<3, float> boundingSphereCenter;  // the middle of the bounds
        float boundingSphereRadius;  // the farthest point from the centre
    };

    // Semi-axes of the ellipse around a selected point in which no other point is selected:
    // along the projected edge (also the half-size of its window and the border of the mask)
    // and across it, in pixels.
    static constexpr std::int32_t selectionRadiusAlong = 5;
    static constexpr std::int32_t selectionRadiusAcross = 2;
    // The selection stops at this many points.
    static constexpr std::size_t maxSelectedPoints = 400;

    // The maker of empty models for reading (null removes it); may be called from any thread.
    static void setMaker(Maker maker);
    // An empty model from the maker; without one, a new EdgeModel.
    static std::shared_ptr<EdgeModel> make();

    // No points, no predictors, no mesh, an unknown scale (centre 0), not initialised.
    EdgeModel();
    ~EdgeModel() override;
    EdgeModel(const EdgeModel&) = delete;
    EdgeModel& operator=(const EdgeModel&) = delete;

    // The textured mesh of the object; null when the model has none.
    virtual std::shared_ptr<Mesh> getMesh() const;
    // The number of edge tracking points the model holds.
    virtual std::size_t getNbOfEdgeTrackingPts() const;

    // Prepares tracking of frames of `width` x `height` pixels (negative sizes count as 0) with
    // `camera`: sizes the selection mask and settles the visibility source, the network before
    // the table, and without either a new renderer (unless one was set up since the last init).
    void init(int width, int height, const CameraModel_<float>& camera);
    // The motion test, at the end of a frame, for the pose (camera from model) predicted for the
    // next one: needsReprojection is set when the pose's logarithm has moved by more than 0.1
    // from lastProjectedPose's, the translation part relative to the new pose's. With a mesh and
    // neither network nor table, the renderer then starts drawing that pose (set up first, with
    // the points sorted by score, best first, when it is not yet), and lastProjectedPose is it.
    void prepareProjectedLineModel(const TooN::SE3<float>& pose);
    // After a large enough motion, the visibility and projection of every point for `pose`: the
    // source's flags (the renderer's wait for the render the preparation started) (one per point; missing ones read as false) and a projection of the flagged
    // points, after which lastProjectedPose is `pose`; without a source, a projection of every
    // point, lastProjectedPose unchanged.
    void refreshProjectedLineModel(const TooN::SE3<float>& pose);
    // After a large enough motion, selectedEdgeTrackingPoints := at most maxSelectedPoints of the
    // visible points, best first (inliers, then higher score, then nearer, then list order), each
    // one outside the ellipses of those selected before it. Points whose pixel lies outside the
    // image and its mask border are passed over. Allocates nothing once warm.
    void selectEdgeTrackingPoints();
    // Rendering hooks of the tracker: pausing and visualising do nothing; resuming makes the
    // renderer be set up again before its next render.
    void pauseRender();
    void resumeRender();
    void visualize();

    // The world moved so that points p become `transform` p: points, line directions, mesh and
    // predictors move with it, and the scale is computed again. Projections, selection and
    // lastProjectedPose stay.
    virtual void applyGlobalTransformationToEdgeModel(const TooN::SE3<float>& transform);
    // The world scaled about its origin: positions (in double precision), mesh and predictors;
    // line directions stay. The scale is computed again.
    virtual void applyGlobalScaleToEdgeModel(double scale);
    // `scale` from the points' positions: bounds (+-3.4028235e38 without points), the sphere
    // about the bounds' middle through the farthest point (radius 0 without points).
    void updateScale();

    // Adds, under the statistics' reference lock, the entry `name` with one line segment per point
    // (worldPos -+ 1% of the radius times worldLineDirection) and the mesh; nothing when an entry
    // of that name is already there.
    void updateInternalStats(InternalStats& stats, const std::string& name) const;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    // Index i of every flag list refers to entry i. Entries are never null.
    std::vector<std::shared_ptr<EdgeTrackingPoint>> lineModel;
    Scale scale;
    std::shared_ptr<EdgeVisibilityNet> edgeVisibilityNet;
    std::shared_ptr<EdgeVisibilityLut> edgeVisibilityLut;
    std::shared_ptr<Mesh> mesh;
    // Per mesh texture id, a mask of texels the renderer ignores.
    std::map<std::int32_t, std::shared_ptr<Layer<bool>>> texIgnoreMap;
    CameraModel_<float> cameraModel;  // of the tracked frames, from init
    std::int32_t imageWidth = 0;
    std::int32_t imageHeight = 0;
    // The last selection; points of lineModel.
    std::vector<std::shared_ptr<EdgeTrackingPoint>> selectedEdgeTrackingPoints;
    // (imageWidth + 2 b) x (imageHeight + 2 b) bytes, b = selectionRadiusAlong, row by row; one
    // where a selected point's ellipse lies. Sized by init.
    std::vector<unsigned char> selectionMask;
    std::shared_ptr<EdgeModelRenderer> renderer;
    bool rendererReady = false;  // the renderer is set up for the current camera
    bool useVisibilityNet = false;
    bool useVisibilityLut = false;
    std::vector<bool> visibilityFlags;  // from the visibility source, one per point
    TooN::SE3<float> lastProjectedPose;  // of the last visibility decision
    bool needsReprojection = false;

private:
    // A visible point with the keys of the selection's order and its pixel, read once.
    struct Candidate {
        std::uint64_t rank;   // the inlier flag, then the score's order: higher first
        std::uint32_t depth;  // the depth's order: lower first
        float x;              // the projected pixel
        float y;
        std::size_t index;    // in lineModel
    };

    // The selection's candidates, kept so that a selection allocates nothing once warm.
    std::vector<Candidate> _candidates;
};

}  // namespace keldra

// The edge model as a handle: its record once per stream, later conversions by index. The record's
// shape and the instances read come from EdgeModel::make, so that a maker can read its own class.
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
    // The shared instance of the handle's index; null for index 0, for a value that is no
    // handle, or for an instance of another class.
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
