#include "common/judge.hpp"

#include <cstdint>

namespace tavo::judge {

std::string code_of(Verdict v) {
    switch (v) {
    case Verdict::jah: return "J";
    case Verdict::ei: return "E";
    case Verdict::stopped: return "-";
    }
    return "?";
}

std::string describe(const std::string& code) {
    if (code == "J") return "JAH";
    if (code == "E") return "EI";
    if (code == "-") return "stopped";
    if (code == "T") return "timeout";
    if (code == "C") return "CPU time limit";
    if (code == "M") return "memory limit";
    if (code == "O") return "output limit";
    if (code == "N") return "not started";
    if (code == "?") return "garbled";
    if (code.size() > 1 && code[0] == 'e') return "exit status " + code.substr(1);
    if (code.size() > 1 && code[0] == 'x') return "signal " + code.substr(1);
    return code;
}


}  // namespace tavo::judge
