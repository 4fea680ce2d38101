/*
 * Sets the service's recognition-only flag and then signals completion.
 */
#include "engine/commands/SetRecognitionOnlyCommand.h"

#include "engine/service/PaviskIr3dService.h"

#include <utility>

namespace keldra {

SetRecognitionOnlyCommand::SetRecognitionOnlyCommand(bool enabled, PvBaseCommandFactory::Completion completion,
                                                     PaviskIr3dService* service)
    : enabled(enabled), completion(std::move(completion)), service(service) {}

void SetRecognitionOnlyCommand::execute() {
    // The service pointer is used without a check, so the command must be built with a non-null
    // service.
    service->setRecognitionOnly(enabled);
    completion();
}

}  // namespace keldra
