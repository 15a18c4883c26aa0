// A fuzz target's entry point as an ordinary program: it runs the target on
// an empty input and then on every file of the corpus folders (or files)
// named on the command line, in name order, each in a buffer of exactly its
// size. The suite builds every target this way with the ordinary compiler,
// without libFuzzer, so a target that no longer builds, or an input of its
// corpus that makes it fail, fails the suite.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

bool replay(const std::vector<char> &input)
{
    // A copy of its own, so a read past the end lands outside the allocation
    // (where a sanitizer build sees it) as it would under libFuzzer.
    uint8_t *data = static_cast<uint8_t *>(std::malloc(input.empty() ? 1 : input.size()));
    if (!data)
        return false;
    if (!input.empty())
        std::memcpy(data, input.data(), input.size());
    LLVMFuzzerTestOneInput(data, input.size());
    std::free(data);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path place(argv[i]);
        std::error_code error;
        if (fs::is_directory(place, error)) {
            for (const fs::directory_entry &entry : fs::directory_iterator(place, error)) {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
        } else if (fs::is_regular_file(place, error)) {
            files.push_back(place);
        } else {
            std::fprintf(stderr, "replay: no corpus at %s\n", argv[i]);
            return 2;
        }
        if (error) {
            std::fprintf(stderr, "replay: %s: %s\n", argv[i], error.message().c_str());
            return 2;
        }
    }
    std::sort(files.begin(), files.end());

    if (!replay({}))
        return 1;
    for (const fs::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
            return 2;
        }
        std::printf("replay: %s (%zu bytes)\n", file.c_str(), input.size());
        std::fflush(stdout);
        if (!replay(input))
            return 1;
    }
    std::printf("replay: %zu inputs and the empty one, all returned\n", files.size());
    return 0;
}
