#pragma once
// An inline SVG drawing of one input: the two segments at equal scale on both axes, each end
// point labelled by its coordinates beside it, a segment that is one point drawn as a point,
// and where the segments meet, the common point or overlap highlighted. Coordinates anywhere
// in the 32-bit range are placed without overflow: differences from the view's anchor point
// are formed in 64 bits, a segment's line in 128 bits, and only the placement on the page in
// long double.

#include <string>

#include "tavo/task.hpp"

namespace tavo::report {

// The element counts of a drawing, as the browser tests count them.
struct DrawingCounts {
    int points;    // end point markers: one for a single-point segment, else two per segment
    int segments;  // lines: the segments that are not single points
};

DrawingCounts counts_of(const Task& t);

// The <svg> element. Where two distinct end points, or an end point and a segment it is not
// on, would be drawn too close to tell apart, a magnified inset around them is drawn beside
// the whole.
std::string draw(const Task& t);

}  // namespace tavo::report
