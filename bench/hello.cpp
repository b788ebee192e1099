// The floor for start-up: a C++ program that prints one line.
#include <cstdio>

int main() {
    std::puts("hello");
    return 0;
}
