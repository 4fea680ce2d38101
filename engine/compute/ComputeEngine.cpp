/*
 * Builds the process-wide kernel table and routes each public kernel call to its registered
 * implementation. The constructor runs the init groups, each of which registers tasks keyed by
 * kernel name, and then creates the worker pool; after that the table is only read. Every public
 * entry point goes through dispatch. dispatch finds the task by name, checks its parameter list
 * with a dynamic cast, and runs the implementation of the requested kind. A name missing from the
 * table, or registered with another parameter list, therefore yields false.
 */
#include "engine/compute/ComputeEngine.h"

#include "engine/compute/pool/BufferPool.h"
#include "engine/compute/CpuAdapters.h"
#include "engine/compute/orb/Hybrid.h"
#include "engine/compute/kernels/LaplacianMeanVariance.h"
#include "engine/compute/orb/OrbRecognition.h"
#include "engine/compute/orb/OrbRecognitionHE.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/ScaledSubImage.h"
#include "engine/foundation/Level.h"

#include <thread>

namespace cmp {

// This out-of-line virtual destructor makes BaseTask polymorphic, which the dynamic_cast in
// dispatch requires.
ComputeEngine::BaseTask::~BaseTask() = default;

ComputeEngine& ComputeEngine::get_instance() {
    // As a function-local static, the language guarantees one-time, thread-safe construction on
    // the first call and destruction at exit.
    static ComputeEngine engine;
    return engine;
}

ComputeEngine::ComputeEngine() {
    // registerTask keeps the first task stored under a name. If two groups registered the same
    // name, the one run earlier here would win.
    subsampleInit();
    gaussianInit();
    recognitionInit();
    scharrInit();
    laplacianInit();
    hybridInit();
    yuvInit();
    // hardware_concurrency may return 0 when the count is unknown; the value is passed to the pool
    // unchanged.
    threadPool = std::make_unique<keldra::ThreadPool>(std::thread::hardware_concurrency());
}

ComputeEngine::~ComputeEngine() {
    // Free scratch blocks first; the table and then the pool go with the members.
    releaseBufferPool();
}

// The map iterates in key order, so the names come out ascending by enum value: 0 through 8, then
// 11 through 16.
std::vector<ComputeEngine::FunctionName> ComputeEngine::registeredNames() const {
    std::vector<FunctionName> names;
    names.reserve(functions.size());
    for (const auto& entry : functions) {
        names.push_back(entry.first);
    }
    return names;
}

void ComputeEngine::subsampleInit() {
    // Every group registers only a CPU implementation, so a task holds exactly one kind.
    registerTask<ImageToImageTask>(FunctionName::subsample_1_2, subsample_1_2_CPU);
    registerTask<ImageToImageTask>(FunctionName::subsample_1_4, subsample_1_4_CPU);
    registerTask<ImageToImageTask>(FunctionName::subsample_2_3, subsample_2_3_CPU);
    registerTask<ImageToImageTask>(FunctionName::subsample_3_4, subsample_3_4_CPU);
    registerTask<ImageToImageTask>(FunctionName::subsample_3_8, subsample_3_8_CPU);
}

void ComputeEngine::gaussianInit() {
    registerTask<ImageToImageTask>(FunctionName::gaussian, gaussian_CPU);
}

void ComputeEngine::recognitionInit() {
    registerTask<OrbRecognitionTask>(FunctionName::orb_recognition, orb_recognition_CPU);
    registerTask<OrbRecognitionHETask>(FunctionName::orb_recognition_HE, orb_recognition_HE_CPU);
    registerTask<PreparePyramidTask>(FunctionName::preparePyramid, preparePyramid_CPU);
}

void ComputeEngine::scharrInit() {
    registerTask<ScharrTask>(FunctionName::scharr, scharr_CPU);
}

void ComputeEngine::laplacianInit() {
    registerTask<LaplacianTask>(FunctionName::laplacian, laplacian_CPU);
    registerTask<LaplacianMeanVarianceTask>(FunctionName::laplacian_mean_variance, laplacian_mean_variance_CPU);
}

void ComputeEngine::hybridInit() {
    registerTask<HybridTask>(FunctionName::hybrid, hybrid_CPU);
}

void ComputeEngine::yuvInit() {
    registerTask<YuvNv21Task>(FunctionName::yuv_nv21_to_rgb, yuv_nv21_to_rgb_CPU);
    registerTask<Yuv420Task>(FunctionName::yuv_420_to_rgb, yuv_420_to_rgb_CPU);
}

// The CPU-only entry points pass FunctionType::CPU. A task without a CPU implementation then
// returns false rather than trying another kind.
bool ComputeEngine::subsample_1_4(const ByteImage& input, ByteImage& output) {
    return dispatch<ImageToImageTask>(FunctionName::subsample_1_4, FunctionType::CPU, input, output);
}

bool ComputeEngine::subsample_2_3(const ByteImage& input, ByteImage& output) {
    return dispatch<ImageToImageTask>(FunctionName::subsample_2_3, FunctionType::CPU, input, output);
}

bool ComputeEngine::gaussian(const ByteImage& input, ByteImage& output) {
    // ANY walks the task's kinds in ascending order. With only CPU registered, this gives the same
    // result as a CPU call.
    return dispatch<ImageToImageTask>(FunctionName::gaussian, FunctionType::ANY, input, output);
}

bool ComputeEngine::scharr(const ByteImage& input, ShortImage& gradientX, ShortImage& gradientY) {
    return dispatch<ScharrTask>(FunctionName::scharr, FunctionType::CPU, input, gradientX, gradientY);
}

bool ComputeEngine::laplacian_mean_variance(const ByteImage& input, ShortImage* laplacian, float& mean,
                                            float& variance) {
    // The Laplacian output is passed by pointer exactly as given, and mean and variance come back
    // through the references.
    return dispatch<LaplacianMeanVarianceTask>(FunctionName::laplacian_mean_variance, FunctionType::CPU, input,
                                               laplacian, mean, variance);
}

bool ComputeEngine::orb_recognition(bool wideThresholdRange, ByteImage& image, std::vector<keldra::Level>& levels,
                                    std::vector<keldra::InterestPoint>& points,
                                    keldra::Layer<unsigned char>& descriptors, const std::vector<int>& radii,
                                    std::vector<int>& thresholds, int budget, const Region* roi, Mask* mask,
                                    FunctionType kind, bool nonZeroMask, bool wrongRounding) {
    // The caller's kind is forwarded. CPU and ANY both reach the CPU implementation, while a kind
    // with no implementation returns false without running anything.
    return dispatch<OrbRecognitionTask>(FunctionName::orb_recognition, kind, wideThresholdRange, image, levels, points,
                                        descriptors, radii, thresholds, budget, roi, mask, nonZeroMask,
                                        wrongRounding);
}

bool ComputeEngine::orb_recognition_HE(bool verticalStrips, ByteImage& image, std::vector<keldra::Level>& levels,
                                       std::vector<keldra::InterestPoint>& points,
                                       keldra::Layer<unsigned char>& descriptors, const std::vector<int>& radii,
                                       int budget, const Region* roi, Mask* mask, FunctionType kind) {
    return dispatch<OrbRecognitionHETask>(FunctionName::orb_recognition_HE, kind, verticalStrips, image, levels,
                                          points, descriptors, radii, budget, roi, mask);
}

bool ComputeEngine::hybrid(ByteImage& image, std::vector<keldra::Level>& levels,
                           std::vector<keldra::InterestPoint>& points, keldra::Layer<unsigned char>& descriptors,
                           const std::vector<int>& radii, int budget, GradientPairs& gradients, const Region* roi, Mask* mask,
                           bool nonZeroMask, bool wrongRounding) {
    // gradients is a non-const reference, so the kernel may write the caller's vector of gradient
    // pairs.
    return dispatch<HybridTask>(FunctionName::hybrid, FunctionType::CPU, image, levels, points, descriptors,
                                radii, budget, gradients, roi, mask, nonZeroMask, wrongRounding);
}

bool ComputeEngine::preparePyramid(ByteImage& image, std::vector<keldra::Level>& levels, FunctionType kind) {
    // As in the ORB entry points, the kind comes from the caller, so ANY and CPU both reach the
    // CPU implementation.
    return dispatch<PreparePyramidTask>(FunctionName::preparePyramid, kind, image, levels);
}

bool ComputeEngine::yuv_nv21_to_rgb(unsigned char* rgb, const unsigned char* luma, const unsigned char* chroma,
                                    int width, int height) {
    // The buffers carry no lengths; width and height are the only extent the kernel receives.
    return dispatch<YuvNv21Task>(FunctionName::yuv_nv21_to_rgb, FunctionType::CPU, rgb, luma, chroma, width,
                                 height);
}

bool ComputeEngine::yuv_420_to_rgb(unsigned char* rgb, const unsigned char* luma, const unsigned char* cb,
                                   const unsigned char* cr, int width, int height) {
    // This takes the same arguments as the NV21 call, except that the chroma data comes as two
    // separate cb and cr pointers.
    return dispatch<Yuv420Task>(FunctionName::yuv_420_to_rgb, FunctionType::CPU, rgb, luma, cb, cr, width, height);
}

}  // namespace cmp
