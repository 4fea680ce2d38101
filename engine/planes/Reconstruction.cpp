/*
 * Defines the static run state shared by every detection run, and the operations that free a plane
 * list's hypothesis chains and record the debug selection.
 */
#include "engine/planes/Reconstruction.h"

namespace recon {

// _config is defined beside its configuration section (ReconstructionConfiguration.cpp).
std::int32_t Reconstruction::_counter = -1;
std::int32_t Reconstruction::_selectionIdx1 = -1;
std::int32_t Reconstruction::_selectionIdx2 = -1;
std::vector<PlaneProps> Reconstruction::_previousPlanes;
std::vector<keldra::PointXYZ> Reconstruction::_debugLines;

void Reconstruction::deletePlanes(std::vector<Plane>& planes) {
    for (Plane& plane : planes) {
        Plane* node = plane.next;
        // Unhooking the chain first leaves no plane pointing at a freed node; each node's
        // successor is read before the node is deleted.
        plane.next = nullptr;
        while (node != nullptr) {
            Plane* const following = node->next;
            delete node;
            node = following;
        }
    }
    planes.clear();
}

void Reconstruction::setDebugSelection(std::int32_t first, std::int32_t second) {
    _selectionIdx1 = first;
    _selectionIdx2 = second;
}

}  // namespace recon
