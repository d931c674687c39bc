#pragma once
// The public header of the core: primitives, decision, the family table, reader and run frame.

#include "tavo/arith.hpp"
#include "tavo/decision.hpp"
#include "tavo/family.hpp"
#include "tavo/frame.hpp"
#include "tavo/primitives.hpp"
#include "tavo/reader.hpp"
#include "tavo/task.hpp"
