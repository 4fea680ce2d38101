#include "engine/map/EdgeModel.h"

#include <atomic>

namespace keldra {

namespace {

std::atomic<EdgeModel::Maker> installedMaker{nullptr};

}  // namespace

void EdgeModel::setMaker(Maker maker) {
    installedMaker.store(maker);
}

std::shared_ptr<EdgeModel> EdgeModel::make() {
    const Maker maker = installedMaker.load();
    return maker != nullptr ? maker() : std::make_shared<EdgeModel>();
}

}  // namespace keldra
