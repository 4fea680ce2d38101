#include "engine/commands/SetTimeBudgetCommand.h"

#include <utility>

namespace keldra {

SetTimeBudgetCommand::SetTimeBudgetCommand(float milliseconds, PvBaseCommandFactory::StatusCompletion completion,
                                           PaviskIr3dService* service)
    : milliseconds(milliseconds), completion(std::move(completion)), service(service) {}

void SetTimeBudgetCommand::execute() {
    // Not carried out yet: completes with an empty or failed answer.
    (void)milliseconds;
    (void)service;
    completion(ReturnStatus{});
}

}  // namespace keldra
