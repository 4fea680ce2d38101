#include "tests/engine/commands/support/PendingEngineOperations.h"
