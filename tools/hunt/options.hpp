#pragma once
// tavo-hunt's command line. Long options take their value as the next argument or after '='
// (--jobs 4, --jobs=4); -j takes it joined too (-j4).

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hunt/search.hpp"
#include "common/shard.hpp"

namespace tavo::hunt {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Format { text, json };

struct Options {
    unsigned jobs = 1;
    Shard shard;
    std::optional<int> box;
    std::optional<std::chrono::milliseconds> time_limit;  // for all searches together
    std::chrono::milliseconds timeout{10000};             // one run of a built program
    Format format = Format::text;
    std::string bin_dir;         // empty: beside the tool
    std::string smallest_file;   // cases file of the smallest inputs
    std::string suite_file;      // cases file of the suite
    bool check = true;
    bool help = false, version = false;
};

// The one place that reads a shard: "K/N" with 0 <= K < N, or "auto" for the batch engine's
// variables (with --shards N where the engine does not say N), as tavo-matrix reads them.
Shard parse_shard(const std::string& text, std::optional<std::size_t> shards, const tavo::shard::Environment& env);

Options parse_options(const std::vector<std::string>& args, unsigned default_jobs,
                      const tavo::shard::Environment& env = tavo::shard::process_environment());

extern const char* const usage;

}  // namespace tavo::hunt
