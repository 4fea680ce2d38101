/*
 * Turns a 4 x 4 matrix into a rigid pose and hands it to the service as its alignment pose. The
 * previous pose stays in force when the rotation block cannot be made orthonormal.
 */
#include "engine/commands/UpdateAlignmentPoseCommand.h"

#include "engine/rotation/OrthonormalRows.h"
#include "engine/service/PaviskIr3dService.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <utility>

namespace keldra {

UpdateAlignmentPoseCommand::UpdateAlignmentPoseCommand(ovrix::sdk::Matrix4 pose,
                                                       PvBaseCommandFactory::Completion completion,
                                                       PaviskIr3dService* service)
    : pose(std::move(pose)), completion(std::move(completion)), service(service) {}

void UpdateAlignmentPoseCommand::execute() {
    // The matrix is column-major; the engine's pose takes its rotation row by row.
    TooN::Matrix<3, 3, float> rows;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Copies the upper-left 3 x 3 block element for element, indexed (row, column).
            rows(r, c) = pose(r, c);
        }
    }
    // orthonormaliseRows edits rows in place. When it returns false the service is not called, but
    // the completion still runs.
    if (orthonormaliseRows(rows)) {
        const TooN::Vector<3, float> translation = TooN::makeVector(pose(0, 3), pose(1, 3), pose(2, 3));
        service->updateAlignmentPose(TooN::SE3<float>(TooN::SO3<float>(rows), translation));
    }
    completion();
}

}  // namespace keldra
