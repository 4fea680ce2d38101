#pragma once

#include "engine/map/DatasetBase.h"
#include "engine/map/TargetProperties.h"
#include "engine/recognition/CCfg.h"
#include "engine/recognition/KPD.h"
#include "engine/recognition/Model2d.h"

#include <algorithm>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace keldra {

class RandomForestOXMT;
class SerializationOXMT;

// An image-target collection read from a target collection file (`oxc`, decompressed by
// ilzmastream): per target its name, physical height, keypoint record and encoded image, and
// for the whole collection the classification settings and the trained forest.
//
// Callers construct it, configure() it with their CCfg, read it with operator>> and test
// isGood(). A read that finds an unsupported version prints one of two messages on standard
// output. After the read the collection is shared read-only, but for the tracking models it
// keeps (trackingModel), which take a lock of their own.
//
// The collection is loaded only when its file was read completely and its forest fits it: one
// cumulative keypoint count per target, the last equal to the keypoints of the records read.
// A target without its keypoint record or image (the file had fewer) answers -1 sizes and no
// image bytes.
class OXC : public DatasetBase {
public:
    struct Target {
        std::string name;
        std::int32_t physicalHeight = -1;
    };

    // Not configured, not loaded, with an empty forest of descriptor type 16 and 16 trees.
    OXC();
    ~OXC() override;

    bool isGood() const override;
    // The file's format version times ten: 50 for every readable file, 11 after the older
    // magic, 0 before any read.
    int getVersion() const override;
    // The number of targets when good, else 0.
    std::uint64_t size() const override;
    // When good and with targets: sets the target count and appends one record per target
    // (name, image size, physical height, image bytes); otherwise leaves `info` alone. The
    // version is never touched.
    void getCollectionInfo(CollectionInfo& info) const override;
    // The targets' names in target order; empty when not good.
    std::vector<std::string> getTargetsName() override;
    // kImageTargetType.
    int getType() override;

    // Empties the collection and takes the configuration; marks it configured.
    void configure(CCfg& cfg);
    // Empties the collection; it stays configured.
    void unload();
    // Replaces three classification settings, keeping the targets: the engine gives every
    // collection it tracks its own values of them. Under the collection's settings lock: a
    // collection set under a second dataset id is set while the first id's recognition reads
    // them.
    void setClassificationSettings(std::int32_t reserved0, std::int32_t numCandidates, std::int32_t reserved2);
    // The number of best-voted candidates classification verifies, read under that lock.
    std::int32_t classificationCandidates() const;
    // Replaces the configuration's directory and name (a read puts the file's own name there);
    // the collection stays as it is.
    void setLocation(const std::string& dir, const std::string& name);
    // The physical height and image size of the last target called `name`; the defaults (-1)
    // for a name no target has or when not good. The name itself is not filled in.
    TargetProperties getPropertiesForTarget(std::string name);

    const CCfg& configuration() const { return _config; }
    const std::vector<Target>& targets() const { return _targets; }
    const std::vector<KPD>& keypointRecords() const { return _keypointRecords; }
    // The encoded images in entry order, shared with whoever hands them on.
    const std::vector<std::shared_ptr<const std::vector<unsigned char>>>& images() const { return _images; }
    std::shared_ptr<const RandomForestOXMT> forest() const;

    // The model that goes to tracking with a recognition of entry `entry` (< keypointRecords()
    // size): `make()` the first time, kept from then on while the collection stays loaded, so
    // that later recognitions hand on the same payload instead of decoding the target image
    // again. The trackers only read a model's payload. The model is made outside the lock; of
    // two threads that make one at once, the first to finish wins and both get its model.
    template <typename Make>
    Model2d trackingModel(std::size_t entry, Make&& make) const {
        {
            const std::lock_guard<std::mutex> lock(_trackingModelsMutex);
            if (entry < _trackingModels.size() && _trackingModels[entry]) {
                return *_trackingModels[entry];
            }
        }
        Model2d made = std::forward<Make>(make)();
        const std::lock_guard<std::mutex> lock(_trackingModelsMutex);
        if (_trackingModels.size() <= entry) {
            _trackingModels.resize(std::max(entry + 1, _keypointRecords.size()));
        }
        std::optional<Model2d>& kept = _trackingModels[entry];
        if (!kept) {
            kept = std::move(made);
        }
        return *kept;
    }

private:
    friend class SerializationOXMT;

    CCfg _config;
    bool _configured = false;
    bool _loaded = false;
    std::shared_ptr<RandomForestOXMT> _randomForest;
    std::vector<Target> _targets;
    std::vector<KPD> _keypointRecords;
    std::vector<std::shared_ptr<const std::vector<unsigned char>>> _images;
    // Guards the classification settings of _config once the collection is shared.
    mutable std::mutex _settingsMutex;
    // Per entry, its tracking model once one was made.
    mutable std::mutex _trackingModelsMutex;
    mutable std::vector<std::optional<Model2d>> _trackingModels;
    std::int32_t _major = 0;
    std::int32_t _minor = 0;
};

// Reads a decompressed target collection from `in` into `oxc` (SerializationOXMT) and returns
// `in`. Never throws.
std::istream& operator>>(std::istream& in, OXC& oxc);

}  // namespace keldra
