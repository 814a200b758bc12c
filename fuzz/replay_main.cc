// Runs a fuzz target without a fuzzer: every file named on the command line,
// or found in a directory named there, is one input. Each input is handed
// over in a heap block of exactly its size, so that a read past its end shows
// under AddressSanitizer or valgrind even without the fuzzing engine.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool replay(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    auto *copy = static_cast<std::uint8_t *>(malloc(bytes.size()));
    if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
    LLVMFuzzerTestOneInput(copy, bytes.size());
    free(copy);
    return true;
}

std::vector<fs::path> inputs_of(const fs::path &arg) {
    std::vector<fs::path> files;
    if (fs::is_directory(arg)) {
        for (const auto &e : fs::recursive_directory_iterator(arg))
            if (e.is_regular_file()) files.push_back(e.path());
        std::sort(files.begin(), files.end());
    } else {
        files.push_back(arg);
    }
    return files;
}

}  // namespace

int main(int argc, char **argv) {
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        for (const fs::path &file : inputs_of(argv[i])) {
            if (!replay(file)) {
                std::fprintf(stderr, "cannot read %s\n", file.c_str());
                return 1;
            }
            ++count;
        }
    }
    std::printf("%zu inputs replayed\n", count);
    // No input at all means a corpus went missing: that must not pass quietly.
    return count == 0 ? 1 : 0;
}
