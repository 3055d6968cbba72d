// Maps and reflections in the formats users already have: CCP4/MRC maps
// written with --ccp4 (read back with gemmi), CIF reflection tables and
// free-format records. Each case runs the real binary in a scratch folder.
#include <gtest/gtest.h>

#include <gemmi/ccp4.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

struct Outcome {
  fs::path dir;
  int status = -1;
  std::string listing;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs ssmem with args on the control input in a scratch folder holding files.
Outcome runssmem(const std::string& name, const std::string& input,
             const std::map<std::string, std::string>& files, const std::string& args = "") {
  Outcome r;
  r.dir = fs::path(SSMEM_BINARY_DIR) / "formats_scratch" / name;
  fs::remove_all(r.dir);
  fs::create_directories(r.dir);
  std::ofstream(r.dir / "input") << input;
  for (const auto& [f, text] : files) std::ofstream(r.dir / f, std::ios::binary) << text;
  const std::string cmd = "cd '" + r.dir.string() + "' && '" SSMEM_BINARY_DIR "/ssmem' " + args +
                          " < input > listing 2> stderr";
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.listing = slurp(r.dir / "listing");
  return r;
}

// The values of a map file (one record of float32 between two byte counts).
std::vector<float> mapfile(const fs::path& p) {
  const std::string b = slurp(p);
  std::vector<float> v(b.size() >= 8 ? (b.size() - 8) / 4 : 0);
  if (!v.empty()) std::memcpy(v.data(), b.data() + 4, v.size() * 4);
  return v;
}

// A P 1 21/c 1 cell with beta = acos(-0.2) on a 12 x 16 x 10 grid (no two
// axes alike, so a swapped axis shows), MEM or Fourier.
std::string input3d(bool mem) {
  std::string s =
      "iwflag= 1 1 1 4 2 3\n"
      "flnm1='obs.dat'\n"
      "flnm2='mono.map'\n"
      "title='P21/c'\n"
      "a= 6.0 b= 7.0 c= 8.0 cosa= 0.0 cosb= -0.2 cosc= 0.0\n"
      "nsub= 1\n"
      "ndm= 0 nsymo= 2 icent= 1 ige= 0 nctr= 0\n"
      "symmetry operator\n"
      "x,y,z\n"
      "-x,y+1/2,-z+1/2\n"
      "f000= 30.0 sg00= 0.0 sg0= 0.0 sg1= 0.0 fmag= 1.0\n"
      "lgr= '2/m'\n"
      "jbc= 1\n";
  s += mem ? "iplot= 4 hmax= 12 16 10 1 1 1 pkmin= 0.3\n"
             "ex1= 0.002 ex2= 0.002 nex1= 5 nex2= 5 icont= 0\n"
           : "iplot= 2 hmax= 12 16 10 1 1 1 pkmin= 0.3\n";
  s += "frmt= '(3i4,4f10.3)'\nldev= 0 iwhkl= 0\n";
  return s;
}

const char* kObs3d =
    "   1   0   0    10.000    10.000     0.000     0.500\n"
    "   0   2   0     8.000     8.000   180.000     0.400\n"
    "   0   0   2     6.000     6.000     0.000     0.300\n"
    "   1   1   0     5.000     5.000   180.000     0.300\n"
    "   1   2   1     4.000     4.000     0.000     0.200\n"
    "  -1   2   1     3.000     3.000   180.000     0.200\n"
    "   2   0  -2     2.000     2.000     0.000     0.100\n"
    "   0   4   1     2.500     2.500     0.000     0.100\n";

// A (3+1)-dimensional cell with a centring and a screw along t, 8 x 8 x 6 x 4.
const char* kInput4d =
    "iwflag= 1 1 1 4 2 3\n"
    "flnm1='obs.dat'\n"
    "flnm2='ss.mem'\n"
    "title='superspace'\n"
    "a= 5.2 b= 7.1 c= 9.3 cosa= 0 cosb= 0 cosc= 0\n"
    "nsub= 1\n"
    "ndm= 1 nsymo= 2 icent= 1 ige= 0 nctr= 1\n"
    "k= 0.0 0.0 0.3125\n"
    "centering translation\n"
    "1/2,1/2,0,1/2\n"
    "symmetry operator\n"
    "x,y,z,t\n"
    "-x,-y,z,t+1/2\n"
    "f000= 50.0 sg00= 0.0 sg0= 0.0 sg1= 0.0 fmag= 1.0\n"
    "lgr= 'mmm'\n"
    "jbc= 1\n"
    "iplot= 4 hmax= 8 8 6 4 1 1 pkmin= 0.5\n"
    "ex1= 0.002 ex2= 0.002 nex1= 5 nex2= 5 icont= 0\n"
    "frmt= '(4i4,4f10.3)'\n"
    "ldev= 0 iwhkl= 0\n";

const char* kObs4d =
    "   1   1   0   0    10.000    10.000     0.000     0.500\n"
    "   2   0   0   0     8.000     8.000   180.000     0.400\n"
    "   0   0   1   0     6.000     6.000     0.000     0.300\n"
    "   1   1   1   0     5.000     5.000   180.000     0.300\n"
    "   1   0   0   1     4.000     4.000     0.000     0.200\n"
    "   0   1   1   1     3.000     3.000   180.000     0.200\n"
    "   2   2   1   0     2.000     2.000     0.000     0.100\n"
    "   0   0   2   2     2.500     2.500     0.000     0.100\n";

// Reads a CCP4 file with gemmi and checks what every file of the program
// holds: mode 2, the cell, the whole cell on the grid in x-y-z order, origin
// 0, space group 1, and header statistics of the values.
gemmi::Ccp4<float> readccp4(const fs::path& p, std::array<int, 3> n,
                            std::array<double, 6> cell) {
  gemmi::Ccp4<float> m;
  EXPECT_TRUE(fs::exists(p)) << p;
  m.read_ccp4_file(p.string());
  EXPECT_EQ(m.header_i32(4), 2);
  EXPECT_EQ(m.header_i32(23), 1);
  EXPECT_EQ(m.header_3i32(17), (std::array<int, 3>{1, 2, 3}));
  EXPECT_EQ(m.header_3i32(5), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(m.header_3i32(8), n);
  EXPECT_EQ(m.grid.axis_order, gemmi::AxisOrder::XYZ);
  EXPECT_EQ((std::array<int, 3>{m.grid.nu, m.grid.nv, m.grid.nw}), n);
  const auto& uc = m.grid.unit_cell;
  const double got[6] = {uc.a, uc.b, uc.c, uc.alpha, uc.beta, uc.gamma};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], cell[i], 1e-3) << "cell " << i;
  double lo = 1e30, hi = -1e30, sum = 0;
  for (float v : m.grid.data) {
    lo = std::min(lo, double(v));
    hi = std::max(hi, double(v));
    sum += v;
  }
  EXPECT_FLOAT_EQ(m.hstats.dmin, float(lo));
  EXPECT_FLOAT_EQ(m.hstats.dmax, float(hi));
  EXPECT_NEAR(m.hstats.dmean, sum / m.grid.data.size(), 1e-5 * (1 + std::fabs(hi)));
  EXPECT_GT(m.hstats.rms, 0.0);
  return m;
}

int md(int a, int n) { return ((a % n) + n) % n; }

const double kBeta = std::acos(-0.2) * 180.0 / 3.14159265358979323846;

}  // namespace

TEST(Ccp4, MemRun3dReadsBackWithCellGridValuesAndSymmetry) {
  const Outcome r = runssmem("ccp4_mem3d", input3d(true), {{"obs.dat", kObs3d}}, "--ccp4");
  ASSERT_EQ(r.status, 0) << r.listing;
  const auto m = readccp4(r.dir / "mono.ccp4", {12, 16, 10}, {6, 7, 8, 90, kBeta, 90});
  // The values are those of the map file, point for point (x fastest in both).
  const std::vector<float> ref = mapfile(r.dir / "mono.map");
  ASSERT_EQ(ref.size(), m.grid.data.size());
  for (std::size_t j = 0; j < ref.size(); ++j) ASSERT_EQ(m.grid.data[j], ref[j]) << j;
  // -x, y+1/2, -z+1/2 and the inversion.
  for (int w = 0; w < 10; ++w)
    for (int v = 0; v < 16; ++v)
      for (int u = 0; u < 12; ++u) {
        const float x = m.grid.get_value(u, v, w);
        ASSERT_EQ(x, m.grid.get_value(md(-u, 12), md(v + 8, 16), md(5 - w, 10)));
        ASSERT_EQ(x, m.grid.get_value(md(-u, 12), md(-v, 16), md(-w, 10)));
      }
  EXPECT_FALSE(fs::exists(r.dir / "mono.ccp4.ccp4"));
}

TEST(Ccp4, FourierRunWritesTheSymmetrisedMapToo) {
  const Outcome r = runssmem("ccp4_fourier3d", input3d(false), {{"obs.dat", kObs3d}}, "--ccp4");
  ASSERT_EQ(r.status, 0) << r.listing;
  const auto m = readccp4(r.dir / "mono.ccp4", {12, 16, 10}, {6, 7, 8, 90, kBeta, 90});
  for (int w = 0; w < 10; ++w)
    for (int v = 0; v < 16; ++v)
      for (int u = 0; u < 12; ++u)
        ASSERT_EQ(m.grid.get_value(u, v, w),
                  m.grid.get_value(md(-u, 12), md(v + 8, 16), md(5 - w, 10)));
  // Without the option no CCP4 file appears.
  const Outcome plain = runssmem("ccp4_none", input3d(false), {{"obs.dat", kObs3d}});
  ASSERT_EQ(plain.status, 0);
  EXPECT_FALSE(fs::exists(plain.dir / "mono.ccp4"));
}

TEST(Ccp4, MemRun4dGivesOneFilePerT) {
  const Outcome r = runssmem("ccp4_mem4d", kInput4d, {{"obs.dat", kObs4d}}, "--ccp4");
  ASSERT_EQ(r.status, 0) << r.listing;
  const std::vector<float> ref = mapfile(r.dir / "ss.mem");
  ASSERT_EQ(ref.size(), 8u * 8 * 6 * 4);
  std::vector<gemmi::Ccp4<float>> sec;
  for (int t = 0; t < 4; ++t) {
    sec.push_back(readccp4(r.dir / ("ss_" + std::to_string(t) + ".ccp4"), {8, 8, 6},
                           {5.2, 7.1, 9.3, 90, 90, 90}));
    for (std::size_t j = 0; j < 8 * 8 * 6; ++j)
      ASSERT_EQ(sec[t].grid.data[j], ref[t * 8 * 8 * 6 + j]) << t << " " << j;
  }
  EXPECT_FALSE(fs::exists(r.dir / "ss_4.ccp4"));
  EXPECT_FALSE(fs::exists(r.dir / "ss.ccp4"));
  // -x,-y,z,t+1/2 and the inversion, across files: exact (the map is the
  // orbit expansion of the independent points). The centring 1/2,1/2,0,1/2
  // is not an operator of the orbits: equal to rounding.
  for (int t = 0; t < 4; ++t)
    for (int w = 0; w < 6; ++w)
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          const float x = sec[t].grid.get_value(u, v, w);
          ASSERT_EQ(x, sec[md(t + 2, 4)].grid.get_value(md(-u, 8), md(-v, 8), w));
          ASSERT_NEAR(x, sec[md(t + 2, 4)].grid.get_value(md(u + 4, 8), md(v + 4, 8), w), 1e-5);
          ASSERT_EQ(x, sec[md(-t, 4)].grid.get_value(md(-u, 8), md(-v, 8), md(-w, 6)));
        }
}
