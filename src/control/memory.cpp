/*
 * Finds the memory a run may use and stops the run when an estimate exceeds it. memavailable takes
 * --max-memory when it is set. Otherwise it takes the smaller of the kernel's MemAvailable and the
 * cgroup v2 limit, each of which reads as kNone when absent, so std::min picks whichever exists.
 * parsesize reads the cgroup figure and user sizes into bytes. showsize formats both figures in
 * checkmemory's refusal, which goes through quit.
 */
#include "control/memory.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include "control/reader.h"
#include "records/driver.h"

namespace ssmem::control {

namespace {

// The largest int64, so that it never wins std::min; with neither source readable, no estimate is
// refused.
constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();

// MemAvailable in bytes, kNone when the kernel does not say.
std::int64_t meminfo() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::int64_t kb = 0;
  std::string unit;
  // Each line is read as key, number, unit; the MemAvailable figure is in kB, hence the factor
  // 1024.
  while (in >> key >> kb >> unit)
    if (key == "MemAvailable:") return kb * 1024;
  return kNone;
}

// The cgroup (v2) limit of this process's group, kNone for "max" or none.
std::int64_t cgrouplimit() {
  std::ifstream in("/sys/fs/cgroup/memory.max");
  std::string v;
  if (!(in >> v) || v == "max") return kNone;
  const std::int64_t b = parsesize(v);
  // A figure parsesize refuses, such as 0, reads as no limit.
  return b > 0 ? b : kNone;
}

}  // namespace

std::int64_t memavailable() {
  if (records::options.maxmemory > 0) return records::options.maxmemory;
  return std::min(meminfo(), cgrouplimit());
}

std::int64_t parsesize(std::string_view text) {
  std::size_t k = 0;
  while (k < text.size() && (std::isdigit(static_cast<unsigned char>(text[k])) || text[k] == '.')) ++k;
  if (k == 0) return -1;
  const std::string num(text.substr(0, k));
  if (std::count(num.begin(), num.end(), '.') > 1 || num == ".") return -1;
  double v = std::strtod(num.c_str(), nullptr);
  std::string_view unit = text.substr(k);
  double scale = 1.0;
  if (!unit.empty()) {
    const char* const units = "KMGT";
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(unit[0])));
    for (int p = 0; p < 4; ++p)
      if (u == units[p]) scale = std::pow(1024.0, p + 1);
    if (scale > 1.0) unit.remove_prefix(1);
    if (unit == "iB" || unit == "ib") unit = {};
    if (unit == "B" || unit == "b") unit = {};
    if (!unit.empty()) return -1;
  }
  v *= scale;
  // Below one byte, or at 9e18 and above (short of the int64 maximum), the size is refused.
  if (!(v >= 1.0) || v >= 9.0e18) return -1;
  return static_cast<std::int64_t>(v);
}

std::string showsize(std::int64_t bytes) {
  char buf[40];
  // 1610612736 bytes reach the first branch and show as "1.50 GiB"; 1048576 show as "1.0 MiB".
  if (bytes >= (std::int64_t{1} << 30))
    std::snprintf(buf, sizeof buf, "%.2f GiB", double(bytes) / double(std::int64_t{1} << 30));
  else if (bytes >= (std::int64_t{1} << 20))
    std::snprintf(buf, sizeof buf, "%.1f MiB", double(bytes) / double(std::int64_t{1} << 20));
  else
    std::snprintf(buf, sizeof buf, "%lld bytes", static_cast<long long>(bytes));
  return buf;
}

void checkmemory(std::int64_t need, std::string_view what, std::string_view advice) {
  const std::int64_t have = memavailable();
  if (need <= have) return;
  // Names the option when the figure came from it, so the user knows which limit was hit.
  const char* whence = records::options.maxmemory > 0 ? " (--max-memory)" : "";
  quit("the run needs about " + showsize(need) + " of memory, more than the " + showsize(have) +
           " available" + whence,
       {}, std::string(what) + "; " + std::string(advice) + ", or --max-memory SIZE");
}

}  // namespace ssmem::control
