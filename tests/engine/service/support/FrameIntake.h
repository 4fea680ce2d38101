#pragma once

// What the engine service does around the recognizer until it exists: its frame intake (the
// newest frame handed over under the frame lock, the run rule asked, a pass queued on the pool
// or run inline), its processing step's hand-over of the trackers and the tracking mask, and its
// stop.

#include "common/camera/ManagedCameraFrame.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/service/RecognitionTask.h"
#include "engine/service/RecognizerService.h"

#include <memory>
#include <mutex>
#include <vector>

namespace keldra::test {

class FrameIntake {
public:
    FrameIntake(ThreadPool& pool, std::shared_ptr<RecognizerService> service, bool synchronous)
        : pool(pool), service(std::move(service)), synchronous(synchronous) {}

    // Hands the frame over and starts a pass when one is due; returns whether it did.
    bool deliver(ovrix::sdk::ManagedCameraFrame& frame) {
        {
            std::lock_guard<std::mutex> lock(frameLock);
            service->newCameraFrameAvailable(frame);
        }
        if (!service->shouldRunRecognition()) {
            return false;
        }
        RecognitionTask::queueRecognition(pool, service, synchronous);
        return true;
    }

    // The end of a processing step: the trackers that now run, and whether they drew the mask.
    void step(const std::vector<std::shared_ptr<TrackerBase>>& trackers, bool maskValid) {
        service->updateRecognizerService(trackers, maskValid);
    }

    void stop() { RecognitionTask::stopRecognition(pool, *service); }

    ThreadPool& pool;
    std::shared_ptr<RecognizerService> service;
    bool synchronous;
    std::mutex frameLock;
};

}  // namespace keldra::test
