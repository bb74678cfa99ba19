/*
 * Prints one fixed placeholder line and exits with status 0.
 */
#include <cstdio>
int main() { std::puts("glisko-render: not yet"); return 0; }
