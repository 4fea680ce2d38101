#pragma once

// The objects that several EAGL contexts share: textures, buffers and programs made in one
// context of a share group can be used in every other context of it (after the maker flushes).
// Contexts hold their share group by shared pointer, so a group lives as long as its last
// context, or longer while the app holds it. Any thread.

#include <mutex>

class EAGLSharegroup {
public:
    EAGLSharegroup() = default;
    ~EAGLSharegroup();
    EAGLSharegroup(const EAGLSharegroup&) = delete;
    EAGLSharegroup& operator=(const EAGLSharegroup&) = delete;

private:
    friend class EAGLContext;

    // A new EGL context of OpenGL ES `clientVersion` in this group, or null where EGL cannot make
    // one; the caller holds _mutex. The first context made becomes the group's anchor, which every
    // later one shares with.
    void* makeContext(unsigned int clientVersion);
    // Destroys a context made by makeContext once its EAGL context goes; the caller holds _mutex.
    // The anchor stays until the group goes, so the objects it shares outlive the context that
    // made them.
    void releaseContext(void* context);

    // Held while a context of the group makes its EGL context, and for the anchor.
    std::mutex _mutex;
    void* _anchor = nullptr;
};
