/*
 * Stores a per-step time budget in the service's timing manager and always completes with success.
 */
#include "engine/commands/SetTimeBudgetCommand.h"

#include "engine/service/PaviskIr3dService.h"

#include <utility>

namespace keldra {

SetTimeBudgetCommand::SetTimeBudgetCommand(float milliseconds, PvBaseCommandFactory::StatusCompletion completion,
                                           PaviskIr3dService* service)
    : milliseconds(milliseconds), completion(std::move(completion)), service(service) {}

void SetTimeBudgetCommand::execute() {
    // The budget is written through an atomic store, so a thread reading it sees either the old
    // value or the new one. No range check is made, so any float is kept.
    service->timingManager.budget.store(milliseconds);
    completion(ReturnStatus::ok());
}

}  // namespace keldra
