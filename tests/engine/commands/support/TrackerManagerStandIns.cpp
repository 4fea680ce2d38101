#include "tests/engine/commands/support/TrackerManagerStandIns.h"
