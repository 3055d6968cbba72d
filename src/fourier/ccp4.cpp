#include "fourier/ccp4.h"

#include <gemmi/ccp4.hpp>

#include <cmath>
#include <cstdint>
#include <fstream>

#include "control/outputs.h"
#include "control/run.h"
#include "control/stop.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "textio/textio.h"

namespace ssmem::fourier {

namespace rec = ssmem::records;

std::string ccp4name(const std::string& prefix, long s) {
  std::string name = prefix;
  for (int k = 3; k < rec::cdim.idm; ++k) {
    const long h = rec::chmax.hmax[k];
    name += "_" + std::to_string(s % h);
    s /= h;
  }
  return name + ".ccp4";
}

void wtccp4(const std::string& prefix) {
  // The cell of subsystem 1 from its direct metric tensor G.
  const float* gm = rec::mtrtns.m[2];
  const auto g = [gm](int i, int j) { return double(gm[(i - 1) + 3 * (j - 1)]); };
  const double a = std::sqrt(g(1, 1)), b = std::sqrt(g(2, 2)), c = std::sqrt(g(3, 3));
  const double deg = 180.0 / 3.14159265358979323846;
  gemmi::Ccp4<float> map;
  map.grid.spacegroup = gemmi::find_spacegroup_by_number(1);
  map.grid.set_unit_cell(a, b, c, std::acos(g(2, 3) / (b * c)) * deg,
                         std::acos(g(3, 1) / (c * a)) * deg, std::acos(g(1, 2) / (a * b)) * deg);
  const auto& hmax = rec::chmax.hmax;
  map.grid.set_size_without_checking(hmax[0], hmax[1], hmax[2]);

  // Axis 1 fastest in both orders: a section of constant x4, x5, x6 is a
  // contiguous block of mm(3) values.
  const std::int64_t n3 = rec::cmm.mm[3];
  const std::int64_t nsec = rec::cmm.mm[rec::cdim.idm] / n3;
  const float* re = rec::abcdri.re.data();
  for (std::int64_t s = 0; s < nsec; ++s) {
    map.grid.data.assign(re + s * n3, re + (s + 1) * n3);
    map.update_ccp4_header(2, true);
    const std::string name = ccp4name(prefix, long(s));
    // Beside the old file, renamed over it when complete, as the map file.
    const bool written = control::writewhole(name, std::ios::binary, [&](std::ostream& out) {
      out.write(reinterpret_cast<const char*>(map.ccp4_header.data()),
                std::streamsize(map.ccp4_header.size() * 4));
      out.write(reinterpret_cast<const char*>(map.grid.data.data()), std::streamsize(n3 * 4));
    });
    if (!written) {
      textio::wfree({textio::item("ccp4 map " + name + " could not be written")});
      control::stop(control::Exit::cantopen, "ccp4 map " + name + " could not be written");
    }
  }
}

}  // namespace ssmem::fourier
