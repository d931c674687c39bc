// tavoA: stops unanswered when either segment is vertical, horizontal or a single point.
#include "tavo/frame.hpp"

int main() { return tavo::run<tavo::Rules{.guard = tavo::Guard::axis_parallel}>(); }
