#include "tavo/frame.hpp"

#include <cstdio>

#include "tavo/reader.hpp"

namespace tavo {

const char* const VAST[2] = {"EI\n", "JAH\n"};

int run_frame(StopsFn stops, DecideFn decide) noexcept {
    std::FILE* in = std::fopen("tavo.sis", "rt");
    // The answer file is created or emptied before anything is read, whatever the input holds.
    std::FILE* out = std::fopen("tavo.val", "wt");
    if (out == nullptr) return not_stored;

    Task task{};
    if (in == nullptr || !read_task(in, task)) return bad_input;
    if (stops(task)) return stopped;

    // Closing here, not at exit, is what tells whether the answer reached the file; the stream
    // is closed even when the write failed.
    const bool written = std::fputs(VAST[decide(task)], out) >= 0;
    const bool closed = std::fclose(out) == 0;
    return written && closed ? answered : not_stored;
}

}  // namespace tavo
