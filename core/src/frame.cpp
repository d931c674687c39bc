#include "tavo/frame.hpp"

#include <cstdio>

#include "tavo/reader.hpp"

namespace tavo {

const char* const VAST[2] = {"EI\n", "JAH\n"};

Status run_frame(Verdict (*answer)(const Task&) noexcept) noexcept {
    // The answer file is created or emptied first, before anything is read and whatever the
    // input is: an old answer never survives a run, not even one that blocks on reading a FIFO.
    // Text mode ("wt", "rt") gives the CR LF line end on the programs' own platform; glibc
    // ignores the "t".
    std::FILE* out = std::fopen("tavo.val", "wt");
    if (out == nullptr) return Status::not_stored;
    std::FILE* in = std::fopen("tavo.sis", "rt");

    Task task{};
    if (in == nullptr || !read_task(in, task)) return Status::bad_input;
    const Verdict verdict = answer(task);
    if (verdict == Verdict::stopped) return Status::stopped;

    // Closing here, not at exit, is what tells whether the answer reached the file; the stream
    // is closed even when the write failed.
    const bool written = std::fputs(VAST[verdict == Verdict::jah ? 1 : 0], out) >= 0;
    const bool closed = std::fclose(out) == 0;
    return written && closed ? Status::answered : Status::not_stored;
}

}  // namespace tavo
