/*
 * Serializes the planes summary record through one member list that both directions visit, so
 * writing and reading share the same twenty-four keys in the same order. Adding a field means
 * adding one visit line here; a field left out of the list is neither written nor read back.
 */
#include "engine/diagnostics/StatsPlanesStat.h"

#include "engine/serialization/CompositeMembers.h"

namespace keldra {

namespace {

// Self is const when writing and non-const when reading, so a single template serves both
// overrides.
template <typename Self, typename Visit>
void visitPlanesStatMembers(Self& self, Visit&& visit) {
    visit("sceneTitle", self.sceneTitle);
    visit("groundTruth", self.groundTruth);
    // planes and planesGroundTruth are visited like any other member, so their element types
    // decide how each element is serialized.
    visit("planes", self.planes);
    visit("planesGroundTruth", self.planesGroundTruth);
    visit("gravity", self.gravity);
    visit("knnDistMean", self.knnDistMean);
    visit("inlierRatio", self.inlierRatio);
    visit("distMeanInliers", self.distMeanInliers);
    visit("groundTruthDist", self.groundTruthDist);
    visit("groundTruthCoverage", self.groundTruthCoverage);
    visit("groundTruthDistThresh", self.groundTruthDistThresh);
    visit("groundTruthCoverageThresh", self.groundTruthCoverageThresh);
    visit("groundTruthInlierRatio", self.groundTruthInlierRatio);
    visit("time", self.time);
    visit("timeThresh", self.timeThresh);
    visit("testValid", self.testValid);
    visit("cntPointsValid", self.cntPointsValid);
    visit("cntPointsInitialized", self.cntPointsInitialized);
    visit("cntPointsValidParallax", self.cntPointsValidParallax);
    visit("cntPointsValidMeasurements", self.cntPointsValidMeasurements);
    visit("cntPointsValidInBB", self.cntPointsValidInBB);
    visit("cntPointsTotal", self.cntPointsTotal);
    visit("cntPlaneIds", self.cntPlaneIds);
    visit("frameNbr", self.frameNbr);
}

}  // namespace

void InternalStats::PlanesStat::toCompositeData(std::map<std::string, Variant>& composite,
                                                SerializerCache& cache) const {
    visitPlanesStatMembers(*this, MemberWriter{composite, cache});
}

void InternalStats::PlanesStat::fromCompositeData(std::map<std::string, Variant>& composite,
                                                  SerializerCache& cache) {
    visitPlanesStatMembers(*this, MemberReader{composite, cache});
}

}  // namespace keldra
