/* The floor for a start wait: read the clock, sleep 100 ms, until a moment. */
#include <stdlib.h>
#include <time.h>

int main(int argc, char **argv) {
    const long long until_ms = argc > 1 ? atoll(argv[1]) : 0;
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec * 1000LL + now.tv_nsec / 1000000 + 500 > until_ms) return 0;
        struct timespec slice = {0, 100 * 1000000L};
        nanosleep(&slice, NULL);
    }
}
