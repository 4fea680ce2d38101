#pragma once

#include <cstdio>
#include <ctime>

// Thin wrappers of C-library calls, so that the few places that need them go through one seam.

// Writes "/tmp/" and its terminating zero (6 bytes) into `buffer`.
void ox_temproot(char* buffer);
// mkstemp on the template (rewritten in place; the file is owner-only) opened as a stream
// with `mode`; null when the file cannot be made or opened.
FILE* ox_tempfile(char* pathTemplate, char* mode);
char* ox_tempdir(char* pathTemplate);
int ox_unlink(const char* path);
// 0 on a match.
int ox_fnmatch(const char* pattern, const char* text);
char* ox_dirname(char* path);
int ox_usleep(unsigned microseconds);
int ox_setenv(const char* name, const char* value, int overwrite);
time_t ox_timegm(tm* time);
