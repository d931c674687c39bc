// tavoC: stops unanswered when (x2-x1)*(y2-y1) + (x4-x3)*(y4-y3), taken with sk, is 0.
#include "tavo/frame.hpp"

int main() { return tavo::run<tavo::Rules{.guard = tavo::Guard::extent_products}>(); }
