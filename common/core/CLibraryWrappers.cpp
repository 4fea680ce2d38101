/*
 * Forwards each ox_ call to the POSIX or C-library function of the same purpose and returns its
 * result unchanged. Only ox_tempfile adds logic, turning mkstemp's descriptor into a stream.
 */
#include "common/core/CLibraryWrappers.h"

#include <fnmatch.h>
#include <libgen.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

void ox_temproot(char* buffer) {
    memcpy(buffer, "/tmp/", 6);
}

FILE* ox_tempfile(char* pathTemplate, char* mode) {
    const int fd = mkstemp(pathTemplate);
    if (fd < 0) {
        return nullptr;
    }
    FILE* stream = fdopen(fd, mode);
    // When fdopen fails, the descriptor is closed and the file that mkstemp made is removed, so a
    // null result leaves no file behind.
    if (stream == nullptr) {
        close(fd);
        unlink(pathTemplate);
    }
    return stream;
}

char* ox_tempdir(char* pathTemplate) {
    return mkdtemp(pathTemplate);
}

int ox_unlink(const char* path) {
    return unlink(path);
}

int ox_fnmatch(const char* pattern, const char* text) {
    return fnmatch(pattern, text, 0);
}

char* ox_dirname(char* path) {
    return dirname(path);
}

int ox_usleep(unsigned microseconds) {
    return usleep(microseconds);
}

int ox_setenv(const char* name, const char* value, int overwrite) {
    return setenv(name, value, overwrite);
}

time_t ox_timegm(tm* time) {
    return timegm(time);
}
