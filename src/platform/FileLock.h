#pragma once
// An flock()ed file: held by one process at a time, released when it exits however it ends.

#include <filesystem>

namespace platform {

class FileLock {
public:
    FileLock() = default;
    ~FileLock() { Unlock(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // False when another process holds it, or when the file cannot be made.
    bool TryLock(const std::filesystem::path& path);
    bool Held() const { return fd_ >= 0; }
    void Unlock();

private:
    int fd_ = -1;
};

}  // namespace platform
