#pragma once

namespace quorcap::platform {

// While it lives, the calling thread's sleeps end as close to their time as the
// platform allows without privileges: the start wait must arm the card within
// its half second however busy the machine is. Linux: the thread's timer slack
// at its minimum. Windows: the thread's priority raised to the highest.
class PreciseTiming {
public:
    PreciseTiming();
    ~PreciseTiming();
    PreciseTiming(const PreciseTiming&) = delete;
    PreciseTiming& operator=(const PreciseTiming&) = delete;

private:
    long saved_ = 0;
};

}  // namespace quorcap::platform
