/* The floor a program of the family is measured against: the least a statically linked C
   program can do for the same job, open both files, read eight integers, write one answer. */
#include <stdio.h>

int main(void) {
    FILE* in = fopen("tavo.sis", "rt");
    FILE* out = fopen("tavo.val", "wt");
    int v[8];
    if (in == NULL || out == NULL) return 2;
    if (fscanf(in, "%d%d%d%d", &v[0], &v[1], &v[2], &v[3]) != 4) return 2;
    if (fscanf(in, "%d%d%d%d", &v[4], &v[5], &v[6], &v[7]) != 4) return 2;
    fputs(((unsigned)v[0] ^ (unsigned)v[7]) & 1u ? "JAH\n" : "EI\n", out);
    return 0;
}
