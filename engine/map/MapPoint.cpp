#include "engine/map/MapPoint.h"

#include "engine/compute/kernels/Hamming.h"
#include "engine/serialization/BinaryDecoder.h"
#include "engine/serialization/MemberEncoder.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace keldra {

template <>
std::atomic<std::int32_t> Indexable<MapPoint>::_counter{0};

MapPoint::MapPoint() = default;

MapPoint::MapPoint(std::nullptr_t) : SharedWrapper<MapPointData>(nullptr) {}

MapPoint::MapPoint(std::shared_ptr<MapPointData> data) : SharedWrapper<MapPointData>(std::move(data)) {}

void MapPoint::initialize(int level, float response) const {
    _data->sourceLevel = level;
    _data->response = response;
}

void MapPoint::applyTransformation(const TooN::SE3<float>& transform) {
    _data->worldPos = transform * _data->worldPos;
    _data->normal = transform.get_rotation() * _data->normal;
}

void MapPoint::applyScale(double scale) {
    _data->worldPos *= static_cast<float>(scale);
}

void MapPoint::updateDescriptor(const std::vector<std::vector<unsigned char>>& descriptors) {
    std::vector<int> table;
    const std::ptrdiff_t chosen = mostCentralDescriptor(descriptors, descriptors.size(), table);
    if (chosen >= 0) {
        _data->descriptor = descriptors[static_cast<std::size_t>(chosen)];
    }
}

std::ptrdiff_t MapPoint::mostCentralDescriptor(const std::vector<std::vector<unsigned char>>& descriptors,
                                               std::size_t count, std::vector<int>& table) {
    const std::size_t n = std::min(count, descriptors.size());
    if (n == 0) {
        return -1;
    }
    const std::size_t length = descriptors.front().size();
    if (length != 32 && length != 64) {
        return -1;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // The kernel reads `length` bytes of every descriptor.
        if (descriptors[i].size() != length) {
            return -1;
        }
    }
    const cmp::HammingKernel distance = length == 32 ? cmp::HammingKernel(&cmp::hamming_distance_256)
                                                     : cmp::HammingKernel(&cmp::hamming_distance_512);

    // The distance table, then one row's worth of scratch for the selection.
    table.assign(n * n + n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const int d = static_cast<int>(distance(descriptors[i].data(), descriptors[j].data()));
            table[i * n + j] = d;
            table[j * n + i] = d;
        }
    }
    // Not (n - 1) / 2: rows of 4 and 5 take rank 1, rows of 6 and 7 rank 2.
    const auto rank = static_cast<std::ptrdiff_t>(static_cast<double>(n) * 0.5 - 1.0);
    const auto row = table.begin() + static_cast<std::ptrdiff_t>(n * n);
    int best = INT_MAX;
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto start = table.begin() + static_cast<std::ptrdiff_t>(i * n);
        std::copy(start, start + static_cast<std::ptrdiff_t>(n), row);
        std::nth_element(row, row + rank, table.end());
        if (row[rank] < best) {
            best = row[rank];
            chosen = i;
        }
    }
    return static_cast<std::ptrdiff_t>(chosen);
}

void MapPoint::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    composite["pointIndex"] = Variant(getIndex());
    Variant::Convert<std::shared_ptr<MapPointData>>::VfromT(_data, composite["pointData"], cache);
}

void MapPoint::writeMembers(MemberEncoder& out) const {
    out.putShared("pointData", _data);
    out.put("pointIndex", getIndex());
}

namespace {

std::shared_ptr<Serializable> makePointData() {
    return std::make_shared<MapPointData>();
}

bool isPointData(const Serializable& object) {
    return dynamic_cast<const MapPointData*>(&object) != nullptr;
}

bool readPointData(BinaryDecoder& in, Serializable& object, const BinaryDecoder::Container& record, int depth) {
    static_cast<MapPointData&>(object).readDirect(in, record.count, depth);
    return true;
}

const BinaryDecoder::SharedRecord kPointData{&makePointData, &isPointData, &readPointData};

const BinaryDecoder::MemberNames kPointMembers{{"pointData", Variant::Handle}, {"pointIndex", Variant::Int}};

}  // namespace

bool MapPoint::readDirect(BinaryDecoder& in, const Variant& shape, int depth) {
    const auto handle = shape.asComposite().find("pointData");
    if (handle == shape.asComposite().end() || handle->second.getType() != Variant::Handle) {
        return false;
    }
    BinaryDecoder::Container record;
    if (!in.open(record, depth) || record.count != 2) {
        return in.failed();
    }
    Variant::Type type = Variant::None;
    if (in.member(kPointMembers, type) != 0) {
        return in.failed();
    }
    std::shared_ptr<Serializable> data = in.readShared(handle->second, kPointData, depth + 1);
    if (in.member(kPointMembers, type) != 1) {
        return in.failed();
    }
    const std::int32_t index = in.readInt();
    in.close(record);
    if (in.failed()) {
        return true;
    }
    if (!isStorableIndex(index)) {
        throw std::out_of_range("MapPoint: stored point index outside 0 to 2^30 - 1");
    }
    _data = std::static_pointer_cast<MapPointData>(data);
    takeStoredIndex(index);
    return true;
}

void MapPoint::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    const std::int32_t index = composite.at("pointIndex").as<int>();
    Variant& storedData = composite.at("pointData");
    if (!isStorableIndex(index)) {
        throw std::out_of_range("MapPoint: stored point index outside 0 to 2^30 - 1");
    }
    std::shared_ptr<MapPointData> data;
    Variant::Convert<std::shared_ptr<MapPointData>>::TfromV(storedData, data, cache);
    _data = std::move(data);
    takeStoredIndex(index);
}

}  // namespace keldra
