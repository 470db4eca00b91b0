// Replays a fuzz target's corpus without libFuzzer, so that any compiler
// builds the targets and `make test` runs them: every file in the
// directories named on the command line (in name order) goes to the target
// once, and so does the empty input. A broken invariant aborts the run.
#include "files.hpp"
#include "frame.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    if (argc < 2) {
        qv::write_err("usage: replay CORPUS-DIRECTORY...\n");
        return 2;
    }
    const uint8_t nothing = 0;
    LLVMFuzzerTestOneInput(&nothing, 0);

    size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        std::vector<std::filesystem::path> inputs;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i], error))
            if (entry.is_regular_file()) inputs.push_back(entry.path());
        // A missing corpus must not pass as an empty one.
        if (error || inputs.empty()) {
            qv::write_err(std::string("no corpus inputs in ") + argv[i] + "\n");
            return 1;
        }
        std::sort(inputs.begin(), inputs.end());
        for (const auto& input : inputs) {
            auto bytes = qv::files::read_bytes(input.string());
            if (!bytes) {
                qv::write_err(input.string() + ": " + bytes.error().to_string() + "\n");
                return 1;
            }
            // Unbuffered, so that it stands before whatever the target reports.
            qv::write_err("replaying " + input.string() + "\n");
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
            ++replayed;
        }
    }
    qv::write_out("replayed " + std::to_string(replayed) + " corpus inputs\n");
    qv::exit_with(0);
}
