#pragma once
// The run frame shared by all twelve programs: open "tavo.sis", empty "tavo.val", read eight
// integers, apply the guard, decide, write one answer.

#include "tavo/decision.hpp"

namespace tavo {

// The answer table: the only text any program writes, indexed by the verdict.
extern const char* const VAST[2];

// The exit status of a run.
enum Status : int {
    answered = 0,    // "tavo.val" holds one answer
    stopped = 1,     // the entry guard held; "tavo.val" is empty
    bad_input = 2,   // "tavo.sis" missing, unreadable or not eight 32-bit integers; "tavo.val" is empty
    not_stored = 3,  // "tavo.val" could not be created, or the answer not written in full
};

using StopsFn = bool (*)(const Task&) noexcept;
using DecideFn = int (*)(const Task&) noexcept;

// One run in the working directory; returns the exit status. Nothing is printed, nothing else
// is read.
int run_frame(StopsFn stops, DecideFn decide) noexcept;

// The whole program with the given rules.
template <Rules R>
int run() noexcept {
    return run_frame(&stops<R.guard>, &decide<R>);
}

}  // namespace tavo
