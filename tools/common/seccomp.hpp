#pragma once
// The system calls a judged program is refused, as a filter the kernel runs before each of them.

#include <linux/filter.h>

#include <string>
#include <vector>

namespace tavo::sandbox {

// The filter's instructions, made once by the worker and loaded by each program just before it
// starts. Empty, with the reason in why_not, when the build has no libseccomp or it fails.
// With allow_ptrace a sanitized build's leak checker may stop its own threads; its PID namespace
// leaves it nothing else to trace.
std::vector<sock_filter> refusing_filter(bool allow_ptrace, std::string& why_not);

}  // namespace tavo::sandbox
