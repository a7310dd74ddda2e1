// Runs a fuzz entry over the files or folders given, for builds without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Defined by the fuzz target linked with this program; main below takes the place of libFuzzer's
// driver.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
// Binary mode hands over the bytes unchanged. An empty file reaches the entry with size 0.
void RunFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}
}  // namespace

int main(int argc, char** argv) {
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            // Folders are walked to any depth, and only regular files are run and counted.
            for (const auto& e : std::filesystem::recursive_directory_iterator(arg))
                if (e.is_regular_file()) {
                    RunFile(e.path());
                    ++files;
                }
        } else {
            RunFile(arg);
            ++files;
        }
    }
    std::printf("%d inputs replayed\n", files);
    // Replaying nothing is a failure, so an empty corpus folder cannot pass for a successful run.
    return files > 0 ? 0 : 1;
}
