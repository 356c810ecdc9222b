// The floor for the Windows program under Wine: a console program that prints
// one line.
#include <cstdio>

int main() {
    std::puts("hello");
    return 0;
}
