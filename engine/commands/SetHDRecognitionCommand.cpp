/*
 * Passes the flag to the recognizer, then calls the completion, which reports no outcome.
 */
#include "engine/commands/SetHDRecognitionCommand.h"

#include "engine/service/RecognizerService.h"

#include <utility>

namespace keldra {

SetHDRecognitionCommand::SetHDRecognitionCommand(bool enabled, PvBaseCommandFactory::Completion completion,
                                                 RecognizerService* recognizer)
    : enabled(enabled), completion(std::move(completion)), recognizer(recognizer) {}

void SetHDRecognitionCommand::execute() {
    // The recognizer is used without a check, so it must not be null.
    recognizer->setHDRecognition(enabled, false);
    completion();
}

}  // namespace keldra
