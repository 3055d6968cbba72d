// Maps and reflections in the formats users already have: CCP4/MRC maps
// written with --ccp4 (read back with gemmi), CIF reflection tables and
// free-format records. Each case runs the real binary in a scratch folder.
#include <gtest/gtest.h>

#include <gemmi/ccp4.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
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
// axes alike, so a swapped axis shows): a MEM (iplot 4), Fourier (2) or
// Patterson (1) run with the record layout frmt.
std::string input3d(int iplot, const std::string& frmt = "(3i4,4f10.3)") {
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
  s += "iplot= " + std::to_string(iplot) + " hmax= 12 16 10 1 1 1 pkmin= 0.3\n";
  if (iplot >= 4) s += "ex1= 0.002 ex2= 0.002 nex1= 5 nex2= 5 icont= 0\n";
  // No sheets: the run ends normally once the map is made.
  s += "frmt= '" + frmt + "'\nldev= 0 iwhkl= 0\nnsh= 0\n";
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
    "ldev= 0 iwhkl= 0\n"
    "nsh= 0\n";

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
  const Outcome r = runssmem("ccp4_mem3d", input3d(4), {{"obs.dat", kObs3d}}, "--ccp4");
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
  const Outcome r = runssmem("ccp4_fourier3d", input3d(2), {{"obs.dat", kObs3d}}, "--ccp4");
  ASSERT_EQ(r.status, 0) << r.listing;
  const auto m = readccp4(r.dir / "mono.ccp4", {12, 16, 10}, {6, 7, 8, 90, kBeta, 90});
  for (int w = 0; w < 10; ++w)
    for (int v = 0; v < 16; ++v)
      for (int u = 0; u < 12; ++u)
        ASSERT_EQ(m.grid.get_value(u, v, w),
                  m.grid.get_value(md(-u, 12), md(v + 8, 16), md(5 - w, 10)));
  // Without the option no CCP4 file appears.
  const Outcome plain = runssmem("ccp4_none", input3d(2), {{"obs.dat", kObs3d}});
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

namespace {

// A dozen reflections: h k l m, the observed modulus and its sigma, the
// intensity and its sigma of the same (I = F^2, sigma(I) = 2 F sigma(F), and
// two weak ones: I below sigma(I), and I negative), the calculated modulus
// and the phase in the CIF's convention (exp(+2 pi i h.x)).
struct Ref {
  int h[4];
  double f, sf, i, si, fc, phi;
};
const Ref kRefs[12] = {
    {{1, 0, 0, 0}, 12.5, 0.25, 156.25, 6.25, 12.0, 0},
    {{0, 2, 0, 0}, 10.25, 0.25, 105.0625, 5.125, 10.5, 180},
    {{0, 0, 2, 1}, 8.5, 0.25, 72.25, 4.25, 8.0, 90},
    {{1, 1, 0, -1}, 7.75, 0.25, 60.0625, 3.875, 7.5, 270},
    {{1, 2, 1, 0}, 6.5, 0.25, 42.25, 3.25, 6.75, 45},
    {{-1, 2, 1, 1}, 5.25, 0.25, 27.5625, 2.625, 5.5, 30},
    {{2, 0, -2, 0}, 4.5, 0.25, 20.25, 2.25, 4.25, 120},
    {{0, 3, 1, -1}, 3.75, 0.25, 14.0625, 1.875, 4.0, 200},
    {{2, 1, 1, 0}, 2.5, 0.25, 6.25, 1.25, 2.25, -60},
    {{1, 3, -1, 1}, 1.25, 0.25, 1.5625, 0.625, 1.5, 359},
    {{3, 0, 1, 0}, 0.5, 0.5, 0.25, 1.0, 0.75, 150},
    {{0, 1, 2, -1}, 0.0, 0.5, -0.5, 1.0, 0.25, 10},
};

std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// The program's phase of a CIF phase: negated, in (-180, 180].
double ourphase(double phi) {
  double p = std::fmod(-phi, 360.0);
  if (p <= -180) p += 360;
  if (p > 180) p -= 360;
  return p == 0 ? 0.0 : p;
}

// The same reflections in the fixed layout (3i4,4f10.3) or (4i4,4f10.3).
std::string fixedfile(int idm, bool (*keep)(const Ref&) = nullptr) {
  std::string s;
  for (const Ref& r : kRefs) {
    if (keep && !keep(r)) continue;
    for (int k = 0; k < idm; ++k) s += fmt("%4.0f", r.h[k]);
    s += fmt("%10.3f", r.f) + fmt("%10.3f", r.fc) + fmt("%10.3f", ourphase(r.phi)) +
         fmt("%10.3f", r.sf) + "\n";
  }
  return s;
}

// A CIF reflection loop with the tags given and a row maker.
std::string cifloop(const std::string& head, const std::vector<std::string>& tags,
                    const std::function<std::string(const Ref&)>& row,
                    bool (*keep)(const Ref&) = nullptr) {
  std::string s = head + "loop_\n";
  for (const auto& t : tags) s += " " + t + "\n";
  for (const Ref& r : kRefs)
    if (!keep || keep(r)) s += row(r) + "\n";
  return s;
}

std::string hkl(const Ref& r, int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s += fmt("%4.0f", r.h[k]);
  return s;
}

const std::vector<std::string> kHkl = {"_refln_index_h", "_refln_index_k", "_refln_index_l"};

std::vector<std::string> tags(std::vector<std::string> head, std::vector<std::string> more) {
  head.insert(head.end(), more.begin(), more.end());
  return head;
}

// coreCIF: F, its sigma, Fc and the phase.
std::string corecif() {
  return cifloop("data_core\n_cell_length_a 6.0\n",
                 tags(kHkl, {"_refln_F_meas", "_refln_F_meas_sigma", "_refln_F_calc",
                             "_refln_phase_calc"}),
                 [](const Ref& r) {
                   return hkl(r, 3) + fmt(" %.4f", r.f) + fmt(" %.4f", r.sf) +
                          fmt(" %.4f", r.fc) + fmt(" %.1f", r.phi);
                 });
}

// SHELX LIST 6 (.fcf): Fo^2, sigma(Fo^2), Fc and phi, after the comment
// lines and items SHELXL writes first.
std::string list6() {
  return cifloop(
      "#\n# h,k,l,Fo-squared,sigma(Fo-squared),Fc and phi(calc)\n#\ndata_shelx\n"
      "_shelx_refln_list_code          6\n"
      "loop_\n _space_group_symop_operation_xyz\n 'x, y, z'\n '-x, y+1/2, -z+1/2'\n"
      "_cell_length_a 6.0\n",
      tags(kHkl, {"_refln_F_squared_meas", "_refln_F_squared_sigma", "_refln_F_calc",
                  "_refln_phase_calc"}),
      [](const Ref& r) {
        return hkl(r, 3) + fmt(" %.4f", r.i) + fmt(" %.4f", r.si) + fmt(" %.2f", r.fc) +
               fmt(" %.1f", r.phi);
      });
}

// mmCIF: dotted tags, the _au moduli.
std::string mmcif() {
  return cifloop("data_mm\n",
                 {"_refln.index_h", "_refln.index_k", "_refln.index_l", "_refln.F_meas_au",
                  "_refln.F_meas_sigma_au", "_refln.F_calc_au", "_refln.phase_calc"},
                 [](const Ref& r) {
                   return hkl(r, 3) + fmt(" %.4f", r.f) + fmt(" %.4f", r.sf) +
                          fmt(" %.4f", r.fc) + fmt(" %.1f", r.phi);
                 });
}

// msCIF: the satellite index m_1.
std::string mscif() {
  return cifloop("data_ms\n",
                 tags(kHkl, {"_refln_index_m_1", "_refln_F_meas", "_refln_F_meas_sigma",
                             "_refln_F_calc", "_refln_phase_calc"}),
                 [](const Ref& r) {
                   return hkl(r, 4) + fmt(" %.4f", r.f) + fmt(" %.4f", r.sf) +
                          fmt(" %.4f", r.fc) + fmt(" %.1f", r.phi);
                 });
}

// The listing and the map file of a run must be the same byte for byte.
void expectsame(const Outcome& a, const Outcome& b, const std::string& map) {
  EXPECT_EQ(a.status, 0) << a.listing;
  EXPECT_EQ(a.listing, b.listing);
  EXPECT_NE(a.listing.find("number of reflections= 12"), std::string::npos);
  const std::string ma = slurp(a.dir / map), mb = slurp(b.dir / map);
  EXPECT_FALSE(ma.empty());
  EXPECT_TRUE(ma == mb) << map << " differs";
}

}  // namespace

TEST(Cif, EverySpellingGivesTheListingAndMapOfTheFixedLayout) {
  const Outcome fixed = runssmem("cif_fixed3d", input3d(4), {{"obs.dat", fixedfile(3)}});
  ASSERT_EQ(fixed.status, 0) << fixed.listing;
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"core", corecif()}, {"list6", list6()}, {"mm", mmcif()}}) {
    SCOPED_TRACE(name);
    expectsame(runssmem("cif_" + name, input3d(4), {{"obs.dat", text}}), fixed, "mono.map");
  }
  const Outcome fixed4 = runssmem("cif_fixed4d", kInput4d, {{"obs.dat", fixedfile(4)}});
  ASSERT_EQ(fixed4.status, 0) << fixed4.listing;
  expectsame(runssmem("cif_ms", kInput4d, {{"obs.dat", mscif()}}), fixed4, "ss.mem");
}

TEST(Cif, ShelxList3AndList4Read) {
  // LIST 3: Fo, sigma(Fo), A and B of Fc; right-angle phases keep A and B
  // exact in the file.
  const auto right = [](const Ref& r) { return std::fmod(r.phi, 90.0) == 0; };
  const std::string list3 = cifloop(
      "data_l3\n_shelx_refln_list_code 3\n",
      tags(kHkl, {"_refln_F_meas", "_refln_F_sigma", "_refln_A_calc", "_refln_B_calc"}),
      [](const Ref& r) {
        const double p = r.phi * 3.14159265358979323846 / 180;
        return hkl(r, 3) + fmt(" %.4f", r.f) + fmt(" %.4f", r.sf) +
               fmt(" %.4f", r.fc * std::round(std::cos(p))) +
               fmt(" %.4f", r.fc * std::round(std::sin(p)));
      },
      right);
  const Outcome a = runssmem("cif_list3", input3d(4), {{"obs.dat", list3}});
  const Outcome b = runssmem("cif_list3_fixed", input3d(4), {{"obs.dat", fixedfile(3, right)}});
  EXPECT_EQ(a.status, 0) << a.listing;
  EXPECT_EQ(a.listing, b.listing);
  EXPECT_NE(a.listing.find("number of reflections= 4"), std::string::npos);
  EXPECT_TRUE(slurp(a.dir / "mono.map") == slurp(b.dir / "mono.map"));

  // LIST 4: Fc^2, Fo^2, sigma(Fo^2), no phase: a Patterson map only.
  const std::string list4 = cifloop(
      "data_l4\n_shelx_refln_list_code 4\n",
      tags(kHkl, {"_refln_F_squared_calc", "_refln_F_squared_meas", "_refln_F_squared_sigma",
                  "_refln_observed_status"}),
      [](const Ref& r) {
        return hkl(r, 3) + fmt(" %.4f", r.fc * r.fc) + fmt(" %.4f", r.i) + fmt(" %.4f", r.si) +
               " o";
      });
  const Outcome fourier = runssmem("cif_list4_fourier", input3d(2), {{"obs.dat", list4}});
  EXPECT_EQ(fourier.status, 2);  // refused
  EXPECT_NE(fourier.listing.find("the CIF obs.dat has no phases"), std::string::npos)
      << fourier.listing;
  EXPECT_EQ(fourier.listing.find("number of reflections="), std::string::npos);
  const Outcome mem = runssmem("cif_list4_mem", input3d(4), {{"obs.dat", list4}});
  EXPECT_NE(mem.listing.find("has no phases"), std::string::npos) << mem.listing;
  const Outcome patterson = runssmem("cif_list4_patterson", input3d(1), {{"obs.dat", list4}});
  EXPECT_EQ(patterson.status, 0) << patterson.listing;
  EXPECT_NE(patterson.listing.find("number of reflections= 12"), std::string::npos);
  EXPECT_NE(patterson.listing.find("a,b,c,alpha,beta,gamma="), std::string::npos);
}

TEST(Cif, ThePhaseOfOneAtomPutsItsPeakWhereTheAtomIs) {
  // F(h) = 10 exp(+2 pi i h.x0) in the CIF's convention, P1, x0 on the grid:
  // the Fourier map peaks at x0.
  const double x0[3] = {0.25, 0.3125, 0.1};
  std::string text =
      "data_p1\nloop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_meas\n"
      "_refln_phase_calc\n";
  for (int h = -3; h <= 3; ++h)
    for (int k = -3; k <= 3; ++k)
      for (int l = -3; l <= 3; ++l)
        if (h || k || l)
          text += std::to_string(h) + " " + std::to_string(k) + " " + std::to_string(l) +
                  " 10 " + fmt("%.3f", 360 * (h * x0[0] + k * x0[1] + l * x0[2])) + "\n";
  std::string input = input3d(2, "(3i4,3f10.3)");
  input.replace(input.find("nsymo= 2 icent= 1"), 17, "nsymo= 1 icent= 0");
  input.replace(input.find("-x,y+1/2,-z+1/2\n"), 16, "");
  const Outcome r = runssmem("cif_phase", input, {{"obs.dat", text}});
  EXPECT_EQ(r.status, 0) << r.listing;
  EXPECT_NE(r.listing.find(" xmx=   0.25000   0.31250   0.10000"), std::string::npos) << r.listing;
}

TEST(Cif, ABrokenTableStopsWithOneLine) {
  const Outcome r =
      runssmem("cif_broken", input3d(2),
               {{"obs.dat", "data_x\nloop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n"
                            "_refln_F_meas\n_refln_phase_calc\n1 0 0 ? 0\n"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.listing.find("error reading obs.dat: reflection 1 (line 8): _refln_F_meas is ?"),
            std::string::npos)
      << r.listing;
  // The row's own line, past another loop with a quoted value and a text
  // field, a comment and a row over two lines; not the line of loop_.
  const Outcome q = runssmem(
      "cif_broken_row", input3d(2),
      {{"obs.dat", "data_x\n_cell_length_a 6\nloop_\n_other_a\n_other_b\n1 'x y'\n2\n;\nz\n;\n"
                   "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n"
                   "_refln_F_meas\n_refln_phase_calc\n1 0 0 5 0 # first\n0 1\n0 4 0\n"
                   "0 0 2 x 0\n"}});
  EXPECT_EQ(q.status, 2);
  EXPECT_NE(slurp(q.dir / "stderr").find("error reading obs.dat: reflection 3 (line 20): "
                                          "_refln_F_meas is x, not a number"),
            std::string::npos)
      << slurp(q.dir / "stderr");
}

TEST(Cif, TheCrystalOfTheCifIsCheckedAgainstTheControlInput) {
  // The cell and the operators of P2_1/c as cctbx writes them; beta =
  // acos(-0.2) = 101.5370 degrees.
  const auto cif = [](const std::string& b, const std::string& beta) {
    return corecif().replace(
        corecif().find("_cell_length_a 6.0\n"), 19,
        "_cell_length_a 6.0\n_cell_length_b " + b + "\n_cell_length_c 8.0\n"
        "_cell_angle_alpha 90\n_cell_angle_beta " + beta + "\n_cell_angle_gamma 90\n"
        "loop_\n_space_group_symop_operation_xyz\n'x, y, z'\n'-x, y+1/2, -z+1/2'\n"
        "'-x, -y, -z'\n'x, -y+1/2, z+1/2'\n");
  };
  const Outcome same = runssmem("cif_crystal_same", input3d(2), {{"obs.dat", cif("7.0", "101.537")}});
  EXPECT_EQ(same.status, 0) << same.listing;
  EXPECT_EQ(slurp(same.dir / "stderr").find("warning"), std::string::npos)
      << slurp(same.dir / "stderr");
  // A P-1 control input for P2_1/c data, and b and beta beyond their
  // tolerances (0.1 %, 0.05 degrees); 7.005 and 101.58 are within them.
  std::string p1 = input3d(2);
  p1.replace(p1.find("nsymo= 2"), 8, "nsymo= 1");
  p1.replace(p1.find("-x,y+1/2,-z+1/2\n"), 16, "");
  const Outcome other = runssmem("cif_crystal_other", p1, {{"obs.dat", cif("7.1", "101.6")}});
  EXPECT_EQ(other.status, 0) << other.listing;
  const std::string err = slurp(other.dir / "stderr");
  EXPECT_NE(err.find("ssmem: warning: the CIF obs.dat has another cell than the control input: "
                     "b= 7.1 against 7 beta= 101.6 against 101.537\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("ssmem: warning: the CIF obs.dat has other symmetry operators than the "
                     "control input (as sets modulo lattice translations): the CIF's "
                     "-x,1/2+y,1/2-z is not among the control input's\n"),
            std::string::npos)
      << err;
  const Outcome near = runssmem("cif_crystal_near", input3d(2), {{"obs.dat", cif("7.005", "101.58")}});
  EXPECT_EQ(slurp(near.dir / "stderr").find("warning"), std::string::npos)
      << slurp(near.dir / "stderr");
}

TEST(Cif, OperatorsWrittenAsCifsWriteThemGiveTheSameRun) {
  // Blanks after the commas, quotes around, a decimal translation: the
  // listing and the map of the operators written plainly.
  std::string written = input3d(4);
  written.replace(written.find("-x,y+1/2,-z+1/2\n"), 16, "  '-x, y + 1/2, -z+0.5'\n");
  const Outcome a = runssmem("ops_plain", input3d(4), {{"obs.dat", fixedfile(3)}});
  const Outcome b = runssmem("ops_written", written, {{"obs.dat", fixedfile(3)}});
  EXPECT_EQ(a.status, 0) << a.listing;
  EXPECT_EQ(a.listing, b.listing);
  EXPECT_FALSE(slurp(a.dir / "mono.map").empty());
  EXPECT_TRUE(slurp(a.dir / "mono.map") == slurp(b.dir / "mono.map"));
}

TEST(FreeFormat, RecordsGiveTheMapOfTheFixedLayout) {
  // Blanks and commas, a record over two lines, blank lines, r*c, a null
  // value, "/" ending a record early (its phase 0), the 999 terminator with
  // anything after it.
  std::string text;
  int n = 0;
  for (const Ref& r : kRefs) {
    const std::string h = fmt("%.0f", r.h[0]) + " " + fmt("%.0f", r.h[1]) + " " +
                          fmt("%.0f", r.h[2]);
    const std::string f = fmt("%g", r.f), fc = fmt("%g", r.fc), p = fmt("%g", ourphase(r.phi));
    switch (n++ % 4) {
      case 0: text += h + " " + f + " " + fc + " " + p + "\n"; break;
      case 1: text += h + ",\n\n  " + f + " , " + fc + ",  " + p + " 99 extra\n"; break;
      case 2: text += "\t" + h + "," + f + "," + fc + "," + p + "E0,\n"; break;
      default: text += "  " + h + " " + f + "D0 " + fc + " " + p + "\n"; break;
    }
  }
  text = "1*1 2*0 12.5 12 /\n" + text.substr(text.find('\n') + 1);  // the first record: 1 0 0
  text = text + "999\nthe end of the list\n";
  const Outcome fixed = runssmem("free_fixed", input3d(2), {{"obs.dat", fixedfile(3)}}, "--ccp4");
  const Outcome free = runssmem("free", input3d(2, "*"), {{"obs.dat", text}}, "--ccp4");
  ASSERT_EQ(fixed.status, 0) << fixed.listing;
  ASSERT_EQ(free.status, 0) << free.listing;
  const auto tail = [](const std::string& s) { return s.substr(s.find("number of reflections=")); };
  EXPECT_EQ(tail(free.listing), tail(fixed.listing));
  EXPECT_NE(free.listing.find("number of reflections= 12"), std::string::npos);
  EXPECT_NE(free.listing.find("\n 1 0 0  12.5  12.  0.\n"), std::string::npos) << free.listing;
  EXPECT_TRUE(slurp(free.dir / "mono.ccp4") == slurp(fixed.dir / "mono.ccp4"));

  // A value that is not a number names its line.
  const Outcome bad = runssmem("free_bad", input3d(2, "*"), {{"obs.dat", "1 0 0 x 1 0\n"}});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.listing.find("error reading obs.dat, line 1: value 4 (\"x\") is not a number"),
            std::string::npos)
      << bad.listing;
}
