// tavoE: a point counts as on a segment when it lies anywhere on the segment's line.
#include "tavo/frame.hpp"

int main() { return tavo::run<tavo::Rules{.on_segment = tavo::OnSegment::line_only}>(); }
