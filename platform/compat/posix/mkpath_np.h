#pragma once

#include <sys/types.h>

// Creates `path` and every missing parent directory with permission bits `mode`.
// Returns 0 when the directory exists afterwards (made now or before), otherwise the
// errno of the step that failed (ENOTDIR when a component is not a directory).
int mkpath_np(const char* path, mode_t mode);
