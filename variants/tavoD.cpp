// tavoD: the first sign test also gives EI on a product of 0, so an end point of the second
// segment on the first segment's line never makes a crossing.
#include "tavo/frame.hpp"

int main() { return tavo::run<tavo::Rules{.crossing = tavo::Crossing::first_not_strict}>(); }
