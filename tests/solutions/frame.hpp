#pragma once
// What each fake solution does around its decision, as a contestant writes it: eight %d values
// from "tavo.sis", the answer into "tavo.val", exit 2 on unreadable input.

#include <cstdio>

#include "tavo/task.hpp"

template <class Decide>
int serve(Decide decide) {
    tavo::Task t{};
    std::FILE* in = std::fopen("tavo.sis", "r");
    if (!in) return 2;
    const int read = std::fscanf(in, "%d %d %d %d %d %d %d %d", &t.x1, &t.y1, &t.x2, &t.y2, &t.x3, &t.y3, &t.x4, &t.y4);
    std::fclose(in);
    if (read != 8) return 2;
    const bool meet = decide(t);
    std::FILE* out = std::fopen("tavo.val", "w");
    if (!out) return 3;
    std::fputs(meet ? "JAH\n" : "EI\n", out);
    return std::fclose(out) == 0 ? 0 : 3;
}
