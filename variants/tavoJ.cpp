// tavoJ: stops unanswered when either segment is a single point.
#include "tavo/frame.hpp"

int main() { return tavo::run<tavo::Rules{.guard = tavo::Guard::single_point}>(); }
