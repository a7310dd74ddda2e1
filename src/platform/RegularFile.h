#pragma once
// Reads a whole file that the user named, safely for the reading thread: only a regular
// file is read (a folder, a named pipe or a device such as /dev/zero is refused before a
// byte is read), the open never waits (O_NONBLOCK), and a file over the limit is refused
// instead of filling the memory.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct RegularFileRead {
    enum Status { Read, Missing, NotRegular, TooLarge, Failed };
    Status status = Failed;
    std::vector<uint8_t> bytes;
    // Why it was not read, for a diagnostic line.
    std::string Why() const;
};

RegularFileRead ReadRegularFile(const std::filesystem::path& path, size_t maxBytes);

}  // namespace platform
