// The memory a run may use, and the stop when its estimate does not fit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ssmem::control {

// Bytes available to this process: --max-memory when given, otherwise the
// smaller of MemAvailable (/proc/meminfo) and the cgroup limit
// (/sys/fs/cgroup/memory.max); INT64_MAX when neither can be read.
std::int64_t memavailable();

// A size such as 800M, 2G, 1.5GiB or 123456789 (bytes; suffixes K, M, G, T
// in powers of 1024, an optional "B" or "iB" after them): bytes, or -1.
std::int64_t parsesize(std::string_view text);

// "1.23 GiB", "456.0 MiB" or "789 bytes".
std::string showsize(std::int64_t bytes);

// Refuses the run (status 2) when `need` bytes exceed memavailable(),
// naming the estimate and the figure; `what` says what was estimated,
// `advice` what needs less.
void checkmemory(std::int64_t need, std::string_view what,
                 std::string_view advice = "a coarser grid or fewer reflections need less");

}  // namespace ssmem::control
