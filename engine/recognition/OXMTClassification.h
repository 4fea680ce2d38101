#pragma once

#include "engine/map/DatasetBase.h"
#include "engine/map/SDKVersion.h"
#include "engine/recognition/ImageRecognitionConfiguration.h"
#include "engine/recognition/Model2d.h"
#include "engine/recognition/OXCEntry.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk {
class CloudRecognitionData;
}

namespace keldra {

class RandomForestOXMT_HE;

// An image-target dataset built on the device from target images: a zip archive of JPEG and PNG
// images with an optional ".metadata" JSON entry, a single image file, encoded images in memory,
// or the target image a cloud recognition returns. Every image becomes one target: a model with
// the grey target image scaled to FIX_SIZE on its longer side, the model's tracking keypoints
// (Vendel detector) with their points normalised so the longer side spans -0.5 .. 0.5, the ORB
// keypoints and descriptors recognition matches against, and a forest per target; one more
// forest covers the whole dataset.
//
// ".metadata" holds {"targets": [{"name", "height", "type", "path", "circumference": {"base",
// "top"}}, ...]}, every member optional. A record applies to the first model whose name equals
// the file name of its "path" without directories and without its last extension; it renames
// that model and sets its physical height, type ("Cylinder" makes it cylindrical) and
// circumferences (scaled by width / height for an upright image). A record with a member of
// another type than its own (a string "height", a number "name", a "circumference" that is no
// object) is skipped as a whole.
//
// Outside data is bounded: an archive entry larger than kMaxEntryBytes is skipped unread beyond
// that. An image whose longer side is more than kMaxAspectRatio times its shorter side is
// skipped (a strip that thin cannot be tracked, and a side ratio above two keeps the shorter
// side at 400 pixels, so it would grow without limit), and so is one whose scaled size would
// exceed kMaxScaledPixels. The models of one build hold at most kMaxBuildPixels scaled pixels in
// all: the image that would pass it and every later one are skipped. Each skipped image is
// logged as a warning, and the images skipped for the build's bound are counted in one. A target
// built with fewer keypoints than recognition needs (ten for every inlier a recognised pose
// needs) is built all the same and logged as a warning with its name and counts.
//
// A `create` operation empties the dataset and returns whether at least one target was built;
// it runs on one thread (the image library must be initialised, FreeImageLifetime). The dataset
// is then shared read-only. The recognition configuration in force at construction is kept, so
// later changes do not reach an existing dataset. Nothing is thrown.
class OXMTClassification : public DatasetBase {
public:
    static constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{64} << 20;
    static constexpr std::int64_t kMaxScaledPixels = std::int64_t{2048} * 2048;
    static constexpr int kMaxAspectRatio = 8;
    // 2^28 pixels: about 650 targets of 640 x 640, 870 of 640 x 480.
    static constexpr std::int64_t kMaxBuildPixels = std::int64_t{256} << 20;
    // The version every on-device dataset reports.
    static constexpr int kVersion = 60;

    // Empty, with an untrained dataset forest.
    OXMTClassification();
    ~OXMTClassification() override;

    // A zip archive of images (when the path opens as one), else a single JPEG or PNG image.
    bool createDataset(const std::string& path, SDKVersion version);
    // Image i: `sizes[i]` encoded bytes (or raw RGB pixels of `dimensions[i]`, rows bottom-up)
    // named `names[i]`. Refused when images, sizes and names differ in length or dimensions are
    // fewer; any image that does not decode refuses the whole call before targets are built.
    // Once the build's kMaxBuildPixels are reached, the remaining images are skipped unread.
    bool createDatasetFromImageMemory(const std::vector<unsigned char*>& images, const std::vector<unsigned int>& sizes,
                                      const std::vector<std::string>& names,
                                      const std::vector<std::pair<unsigned long, unsigned long>>& dimensions,
                                      SDKVersion version);
    // The encoded image from the stream's position to its end; the data's target name and
    // physical height (when given) replace the model's.
    bool createDatasetFromStream(const ovrix::universal_sdk::CloudRecognitionData& data);

    // Building steps. Each loader appends one model per decoded image to `models` and returns
    // whether it made any (loadZipfile: see the .cpp for when a damaged archive fails; the
    // models already in the list count towards the build's kMaxBuildPixels).
    bool loadZipfile(const std::string& path, std::vector<Model2d>& models) const;
    bool loadImage(const std::string& path, std::vector<Model2d>& models) const;
    bool loadImageFromMemory(const unsigned char* data, unsigned int size, const std::string& name,
                             unsigned long width, unsigned long height, std::vector<Model2d>& models) const;
    bool loadImageFromStream(std::istream& stream, std::vector<Model2d>& models) const;
    // Makes `model` of `image`: its name is `name` after the last '/' and before the last '.',
    // its target image the scaled, grey and smoothed image, physical height -1. False, with the
    // model left alone, for an image without pixels, one of a side ratio above kMaxAspectRatio
    // or one whose scaled size is out of bounds (these two are logged).
    bool processImage(const Image<unsigned char>& image, const std::string& name, Model2d& model) const;
    // Empties the dataset, then makes one target per model in order (features, tracking
    // keypoints, normalised model points, the target's forest) and trains the dataset forest.
    // With version 0 a cylindrical model ends the building: it and all later ones are dropped.
    bool createTargetsFromModel2d(const std::vector<Model2d>& models, const SDKVersion& version);

    // Appends copies of `more` (targets of other on-device datasets) and adds them to the dataset
    // forest; nothing happens for an empty list.
    void appendEntries(const std::vector<OXCEntry>& more);

    // At least one target.
    bool isGood() const override;
    // kVersion, whatever was loaded.
    int getVersion() const override;
    std::uint64_t size() const override;
    // Sets the target count and appends each target model's properties.
    void getCollectionInfo(CollectionInfo& info) const override;
    // The models' names in target order.
    std::vector<std::string> getTargetsName() override;
    // kImageTargetType.
    int getType() override;

    const std::vector<OXCEntry>& entries() const { return _entries; }
    const std::shared_ptr<RandomForestOXMT_HE>& datasetForest() const { return _datasetForest; }
    const ImageRecognitionConfiguration& configuration() const { return _configuration; }

private:
    // Empties the targets and starts a fresh dataset forest, so a dataset built again holds the
    // new targets only.
    void clear();

    std::vector<OXCEntry> _entries;
    std::shared_ptr<RandomForestOXMT_HE> _datasetForest;
    ImageRecognitionConfiguration _configuration;
};

}  // namespace keldra
