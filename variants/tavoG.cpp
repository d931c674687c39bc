// tavoG: the second sign test also gives EI on a product of 0, so an end point of the first
// segment on the second segment's line never makes a crossing.
#include "tavo/frame.hpp"

int main() { return tavo::run<tavo::Rules{.crossing = tavo::Crossing::second_not_strict}>(); }
