#pragma once
// tavo-explain's command line, callable from tests: the arguments in, the streams out.

#include <ostream>
#include <string>
#include <vector>

namespace tavo::explain {

// Exit status: 0 explained, 2 usage error or an input that cannot be read or is not eight
// 32-bit integers, 4 the output could not be written.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tavo::explain
