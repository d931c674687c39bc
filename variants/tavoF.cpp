// tavoF: the whole decision in 32-bit wrapping arithmetic; no value is ever widened.
#include "tavo/frame.hpp"

int main() { return tavo::run<tavo::Rules{.width = tavo::Width::narrow}>(); }
