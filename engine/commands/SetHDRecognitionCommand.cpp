#include "engine/commands/SetHDRecognitionCommand.h"

#include <utility>

namespace keldra {

SetHDRecognitionCommand::SetHDRecognitionCommand(bool enabled, PvBaseCommandFactory::Completion completion,
                                                 RecognizerService* recognizer)
    : enabled(enabled), completion(std::move(completion)), recognizer(recognizer) {}

void SetHDRecognitionCommand::execute() {
    // Not carried out yet: completes with an empty or failed answer.
    (void)enabled;
    (void)recognizer;
    completion();
}

}  // namespace keldra
