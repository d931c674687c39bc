// tavoL: no crossing test; every input that reaches it is answered JAH.
#include "tavo/frame.hpp"

int main() { return tavo::run<tavo::Rules{.crossing = tavo::Crossing::none}>(); }
