// tavoB: stops unanswered when the two direction vectors are parallel (vk of them is 0).
#include "tavo/frame.hpp"

int main() { return tavo::run<tavo::Rules{.guard = tavo::Guard::parallel}>(); }
