// The process's resident memory, for tests that bound what one input may
// take: the peak is reset before the input and read after it, so that the
// growth covers every allocation the input touched on the way, freed or not.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace memprobe {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), as bytes; 0 when absent.
inline size_t StatusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

// Measures the growth of the resident peak from construction on.
class PeakGrowth {
public:
    PeakGrowth() {
        // Writing 5 resets the peak to the current resident size.
        std::ofstream("/proc/self/clear_refs") << "5";
        start_ = StatusBytes("VmRSS");
    }
    size_t Bytes() const {
        const size_t peak = StatusBytes("VmHWM");
        return peak > start_ ? peak - start_ : 0;
    }
    size_t MiB() const { return Bytes() >> 20; }

private:
    size_t start_ = 0;
};

}  // namespace memprobe
