#pragma once
// The system calls a judged program is refused, as a filter the kernel runs before each of them.

#include <linux/filter.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavo::sandbox {

// The filter's instructions, made once by the worker and loaded by each program just before it
// starts, or, gated, once per worker (below). Empty, with the reason in why_not, when the build
// has no libseccomp or it fails.
// With allow_ptrace a sanitized build's leak checker may stop its own threads; its PID namespace
// leaves it nothing else to trace.
//
// With a gate, the calls that build a run's view (mount, umount2, pivot_root, move_mount,
// unshare, setns) pass when their sixth argument, which none of them reads, is the gate: a
// random number that only the sandbox's own processes know. Loaded once on a thread of the
// worker's, such a filter is inherited by every process of every run, instead of being made
// anew (allocated and compiled by the kernel) before each program.
std::vector<sock_filter> refusing_filter(bool allow_ptrace, std::string& why_not, std::optional<std::uint64_t> gate = std::nullopt);

}  // namespace tavo::sandbox
