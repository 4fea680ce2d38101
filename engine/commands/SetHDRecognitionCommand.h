#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class RecognizerService;

// Sets the recognizer's HD-recognition flag, without alternating passes. The completion takes
// nothing.
class SetHDRecognitionCommand : public PvBaseCommand {
public:
    SetHDRecognitionCommand(bool enabled, PvBaseCommandFactory::Completion completion, RecognizerService* recognizer);

    void execute() override;

private:
    bool enabled;
    PvBaseCommandFactory::Completion completion;
    RecognizerService* recognizer;
};

}  // namespace keldra
