/*
 * Gives tests a scratch folder that lives as long as its TempDir object, and helpers to read,
 * write and build whole files as bytes.
 */
#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/TextUtil.h"

namespace testsupport {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the X's in place, so pattern then holds the real path. An empty TMPDIR
    // counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/korvane-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<unsigned char> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> Utf16File(const std::string& utf8) {
    std::vector<unsigned char> out{0xFF, 0xFE};
    for (char16_t c : text::FromUtf8(utf8)) {
        // Low byte first: U+20AC becomes AC 20.
        out.push_back(static_cast<unsigned char>(c & 0xFF));
        out.push_back(static_cast<unsigned char>(c >> 8));
    }
    return out;
}

}  // namespace testsupport
