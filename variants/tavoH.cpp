// tavoH: the exact decider; every other program of the family differs from it in one rule.
#include "tavo/frame.hpp"

int main() { return tavo::run<tavo::Rules{}>(); }
