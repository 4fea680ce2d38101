#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace keldra {

struct CollectionInfo;

// The interface of every dataset the engine recognises or tracks against: image-target
// collections read from a file or built on the device, and collections of SLAM maps. Datasets
// are owned through std::shared_ptr<DatasetBase>; a caller that needs the concrete kind casts
// dynamically.
//
// Versions are the format version times ten, as an int: 50 is 5.0, 80 is 8.0.
class DatasetBase {
public:
    // Values of getType().
    static constexpr int kMapCollectionType = 11;
    static constexpr int kImageTargetType = 15;

    DatasetBase() = default;
    DatasetBase(const DatasetBase&) = delete;
    DatasetBase& operator=(const DatasetBase&) = delete;
    virtual ~DatasetBase();

    // The dataset holds usable content; asked before a dataset is used.
    virtual bool isGood() const = 0;
    // The format version of the content, times ten.
    virtual int getVersion() const = 0;
    // Number of targets (image-target datasets) or maps (map collections).
    virtual std::uint64_t size() const = 0;
    // Appends the dataset's summary to `info`; records already in it stay in front.
    virtual void getCollectionInfo(CollectionInfo& info) const = 0;
    // One name per target or map, in dataset order.
    virtual std::vector<std::string> getTargetsName() = 0;
    // kMapCollectionType or kImageTargetType.
    virtual int getType() = 0;

    // The largest number of this dataset's targets tracked at once: 1 for a new dataset,
    // changed only by the engine's set-maximum command. That command runs on the engine's
    // thread while recognition passes read the value on a pool thread, hence atomic.
    std::atomic<std::int32_t> maxNumberOfTargets{1};
};

}  // namespace keldra
