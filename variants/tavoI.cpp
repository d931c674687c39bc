// tavoI: segments on one line meet only when exactly one end point of each lies on the other.
#include "tavo/frame.hpp"

int main() { return tavo::run<tavo::Rules{.collinear = tavo::Collinear::one_end_each}>(); }
