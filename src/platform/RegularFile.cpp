/*
 * Opens the file once, checks type and size on that descriptor, then reads to the end or the
 * limit. The result starts as Failed, so a plain early return reports a failure, and bytes are
 * handed over only on success.
 */
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "UniqueFd.h"

namespace platform {

std::string RegularFileRead::Why() const {
    switch (status) {
    case Read: return "read";
    case Missing: return "no such file";
    case NotRegular: return "not a regular file";
    case TooLarge: return "too large";
    case Failed: break;
    }
    return "cannot be read";
}

RegularFileRead ReadRegularFile(const std::filesystem::path& path, size_t maxBytes) {
    RegularFileRead result;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid()) {
        result.status = errno == ENOENT || errno == ENOTDIR ? RegularFileRead::Missing : RegularFileRead::Failed;
        return result;
    }
    // Asks the open descriptor, not the path, so the file checked is the file read even if the
    // path is replaced meanwhile.
    struct stat st{};
    if (::fstat(fd.Get(), &st) != 0) return result;
    if (!S_ISREG(st.st_mode)) {
        result.status = RegularFileRead::NotRegular;
        return result;
    }
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        result.status = RegularFileRead::TooLarge;
        return result;
    }
    // The size is only a hint: the file may grow or shrink while it is read.
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size) + 1);
    // The spare byte lets an unchanged file end without growing the buffer: 10 bytes fill 10 of
    // 11, and the next read returns 0.
    size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            // Growth stops at maxBytes + 1, so a full buffer of that size proves the file is over
            // the limit. With a limit of 100 and a size of 80, the buffer goes from 81 to 101
            // bytes.
            if (bytes.size() > maxBytes) {
                result.status = RegularFileRead::TooLarge;
                return result;
            }
            bytes.resize(std::min(bytes.size() * 2, maxBytes + 1));
        }
        const ssize_t n = ::read(fd.Get(), bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return result;
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    if (have > maxBytes) {
        result.status = RegularFileRead::TooLarge;
        return result;
    }
    bytes.resize(have);
    result.bytes = std::move(bytes);
    result.status = RegularFileRead::Read;
    return result;
}

}  // namespace platform
