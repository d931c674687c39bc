#pragma once
// tavo-matrix's command line: what it asks for, read and checked before anything runs.

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/inputs.hpp"
#include "matrix/model.hpp"
#include "matrix/runner.hpp"

namespace tavo::matrix {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Format { table, markdown, csv, json, html };

struct Options {
    std::vector<Source> sources;
    std::vector<std::string> reports;  // with --merge
    bool merge = false;
    std::string bin_dir;
    std::vector<Column> columns;
    std::vector<std::pair<Column, std::string>> solutions;  // name, path
    bool columns_given = false, shard_given = false;
    std::chrono::milliseconds timeout = default_timeout;
    unsigned jobs = 1;
    Format format = Format::table;
    std::uint64_t shard = 0, shards = 1;
    bool require_distinguished = false;
};

// The options of a command line (argv[0] excluded). --help, --version and --list-programs
// print and exit (status 4 when that cannot be written); anything else that is wrong throws
// UsageError, or tavo::shard::ShardError for a shard that the environment does not give.
Options parse(int argc, char** argv);

}  // namespace tavo::matrix
