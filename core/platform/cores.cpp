/*
 * Estimates free CPU cores: the cores this process may run on, minus the one-minute load average
 * rounded up, and never fewer than one.
 */
#include <sched.h>

#include <cmath>
#include <cstdio>

#include "core/platform/platform.hpp"

namespace qm::platform {

unsigned spare_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int usable = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "re")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    // For example, 8 usable cores and a load of 2.3 leave 8 - 3 = 5; an unreadable load counts as
    // 0.
    const double spare = usable - std::ceil(load);
    return spare >= 1 ? static_cast<unsigned>(spare) : 1;
}

}  // namespace qm::platform
