#include <cstdio>
int main() {
    std::fputs("streamsim: not built yet\n", stderr);
    return 3;
}
