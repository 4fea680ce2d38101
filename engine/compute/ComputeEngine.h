#pragma once

#include "common/core/Rectangle.h"
#include "engine/foundation/FoundationFwd.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace keldra {
class ThreadPool;
}

namespace cmp {

// The process-wide entry to the engine's image kernels and the owner of its worker pool.
//
// A table maps each kernel name to a task holding that kernel's implementations by kind; only
// CPU implementations exist. The table is filled while the engine is built and only read after,
// so any thread may call any entry point at once without a lock; kernels run on the calling
// thread. Background work goes to the worker pool (getThreadPool()).
//
// The engine lives from the first get_instance() to process exit. At exit the free scratch
// blocks are released first, then the table, then the worker pool (queued tasks are dropped,
// running ones finish).
class ComputeEngine {
public:
    // Kernel names; 9 and 10 are not used.
    enum class FunctionName : int32_t {
        subsample_1_2 = 0,
        subsample_1_4 = 1,
        subsample_2_3 = 2,
        subsample_3_4 = 3,
        subsample_3_8 = 4,
        gaussian = 5,
        scharr = 6,
        laplacian = 7,
        laplacian_mean_variance = 8,
        orb_recognition = 11,
        orb_recognition_HE = 12,
        hybrid = 13,
        preparePyramid = 14,
        yuv_nv21_to_rgb = 15,
        yuv_420_to_rgb = 16,
    };

    // Implementation kinds. 0 and 1 are reserved and have no implementations; ANY tries every
    // kind a kernel has, in ascending order, until one succeeds.
    enum class FunctionType : int32_t {
        CPU = 2,
        ANY = 3,
    };

    class BaseTask {
    public:
        virtual ~BaseTask();
    };

    // The implementations of one kernel, by kind; each returns true when it did the work.
    template <typename... Args>
    class Task : public BaseTask {
    public:
        using Implementation = std::function<bool(Args...)>;

        // Stores `implementation` under `kind` unless that kind has one already.
        void addFunction(FunctionType kind, Implementation implementation) {
            implementations.emplace(kind, std::move(implementation));
        }

        // Runs the implementation of `kind` (false when there is none), or under ANY each kind in
        // ascending order until one returns true (false when none does). Every implementation
        // tried sees the caller's arguments; those taken by value are moved into the last one.
        bool execute(FunctionType kind, Args... args) {
            if (kind != FunctionType::ANY) {
                const auto entry = implementations.find(kind);
                return entry != implementations.end() && entry->second(std::forward<Args>(args)...);
            }
            for (auto entry = implementations.begin(); entry != implementations.end(); ++entry) {
                const bool last = std::next(entry) == implementations.end();
                if (last ? entry->second(std::forward<Args>(args)...) : entry->second(args...)) {
                    return true;
                }
            }
            return false;
        }

        std::map<FunctionType, Implementation> implementations;
    };

    using ByteImage = keldra::BaseLayer<unsigned char>;
    using ShortImage = keldra::BaseLayer<short>;
    using Region = ovrix::sdk::Rectangle<int>;
    using Mask = keldra::ScaledSubImage<unsigned char>;
    using GradientPairs = std::vector<std::pair<keldra::Layer<short>, keldra::Layer<short>>>;

    // The parameter lists of the kernels, as their implementations take them.
    using ImageToImageTask = Task<const ByteImage&, ByteImage&>;
    using ScharrTask = Task<const ByteImage&, ShortImage&, ShortImage&>;
    using LaplacianTask = Task<const ByteImage&, ShortImage&>;
    using LaplacianMeanVarianceTask = Task<const ByteImage&, ShortImage*, float&, float&>;
    using OrbRecognitionTask =
        Task<bool, ByteImage&, std::vector<keldra::Level>&, std::vector<keldra::InterestPoint>&,
             keldra::Layer<unsigned char>&, const std::vector<int>&, std::vector<int>&, int, const Region*, Mask*, bool,
             bool>;
    using OrbRecognitionHETask =
        Task<bool, ByteImage&, std::vector<keldra::Level>&, std::vector<keldra::InterestPoint>&,
             keldra::Layer<unsigned char>&, const std::vector<int>&, int, const Region*, Mask*>;
    using HybridTask = Task<ByteImage&, std::vector<keldra::Level>&, std::vector<keldra::InterestPoint>&,
                            keldra::Layer<unsigned char>&, const std::vector<int>&, int, GradientPairs&, const Region*,
                            Mask*, bool, bool>;
    using PreparePyramidTask = Task<ByteImage&, std::vector<keldra::Level>&>;
    using YuvNv21Task = Task<unsigned char*, const unsigned char*, const unsigned char*, int, int>;
    using Yuv420Task = Task<unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, int, int>;

    // The engine, built on the first call (one thread builds it while the others wait; a build
    // that throws is tried again by the next call).
    static ComputeEngine& get_instance();

    ~ComputeEngine();
    ComputeEngine(const ComputeEngine&) = delete;
    ComputeEngine& operator=(const ComputeEngine&) = delete;

    // The engine's worker pool: three workers, one per priority.
    keldra::ThreadPool& getThreadPool() { return *threadPool; }

    // The kernel names in the table, ascending.
    std::vector<FunctionName> registeredNames() const;

    // Entry points: true when an implementation ran and succeeded. Arguments reach the
    // implementation unchanged (the radii of the ORB pipelines by reference: no pipeline changes
    // them, and a copy would cost an allocation per frame); see the kernels for their meaning.

    // CPU only.
    bool subsample_1_4(const ByteImage& input, ByteImage& output);
    bool subsample_2_3(const ByteImage& input, ByteImage& output);
    // Every kind in ascending order until one succeeds.
    bool gaussian(const ByteImage& input, ByteImage& output);
    // CPU only.
    bool scharr(const ByteImage& input, ShortImage& gradientX, ShortImage& gradientY);
    bool laplacian_mean_variance(const ByteImage& input, ShortImage* laplacian, float& mean, float& variance);

    // Of the given kind.
    bool orb_recognition(bool wideThresholdRange, ByteImage& image, std::vector<keldra::Level>& levels,
                         std::vector<keldra::InterestPoint>& points, keldra::Layer<unsigned char>& descriptors,
                         const std::vector<int>& radii, std::vector<int>& thresholds, int budget, const Region* roi,
                         Mask* mask, FunctionType kind, bool nonZeroMask, bool wrongRounding);
    bool orb_recognition_HE(bool verticalStrips, ByteImage& image, std::vector<keldra::Level>& levels,
                            std::vector<keldra::InterestPoint>& points, keldra::Layer<unsigned char>& descriptors,
                            const std::vector<int>& radii, int budget, const Region* roi, Mask* mask,
                            FunctionType kind);
    // CPU only.
    bool hybrid(ByteImage& image, std::vector<keldra::Level>& levels, std::vector<keldra::InterestPoint>& points,
                keldra::Layer<unsigned char>& descriptors, const std::vector<int>& radii, int budget,
                GradientPairs& gradients, const Region* roi, Mask* mask, bool nonZeroMask, bool wrongRounding);
    // Of the given kind.
    bool preparePyramid(ByteImage& image, std::vector<keldra::Level>& levels, FunctionType kind);
    // CPU only.
    bool yuv_nv21_to_rgb(unsigned char* rgb, const unsigned char* luma, const unsigned char* chroma, int width,
                         int height);
    bool yuv_420_to_rgb(unsigned char* rgb, const unsigned char* luma, const unsigned char* cb,
                        const unsigned char* cr, int width, int height);

private:
    ComputeEngine();

    // Adds a task of type TaskType holding `cpu` under `name`, unless the name has one already.
    template <typename TaskType>
    void registerTask(FunctionName name, typename TaskType::Implementation cpu) {
        auto task = std::make_shared<TaskType>();
        task->addFunction(FunctionType::CPU, std::move(cpu));
        functions.emplace(name, std::move(task));
    }

    // Runs the task of `name` with `kind`; false when the name has no task of type TaskType.
    template <typename TaskType, typename... Passed>
    bool dispatch(FunctionName name, FunctionType kind, Passed&&... passed) const {
        const auto entry = functions.find(name);
        if (entry == functions.end()) {
            return false;
        }
        // Held for the length of the call.
        const std::shared_ptr<BaseTask> task = entry->second;
        auto* typed = dynamic_cast<TaskType*>(task.get());
        return typed != nullptr && typed->execute(kind, std::forward<Passed>(passed)...);
    }

    void subsampleInit();
    void gaussianInit();
    void recognitionInit();
    void scharrInit();
    void laplacianInit();
    void hybridInit();
    void yuvInit();

    std::unique_ptr<keldra::ThreadPool> threadPool;
    std::map<FunctionName, std::shared_ptr<BaseTask>> functions;
};

}  // namespace cmp
