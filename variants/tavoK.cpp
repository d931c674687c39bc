// tavoK: a point counts as on a segment only strictly between its end points (s < t).
#include "tavo/frame.hpp"

int main() { return tavo::run<tavo::Rules{.on_segment = tavo::OnSegment::strict}>(); }
