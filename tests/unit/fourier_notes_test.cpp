// Notes on the standard error about reflections the run leaves out or lacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "control/notes.h"
#include "control/stop.h"
#include "fourier/grid.h"
#include "fourier/notes.h"
#include "fourier/reflections.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "textio/textio.h"

using namespace ssmem;
namespace rec = ssmem::records;

namespace {

// Each test starts from freshly reset fourier, crystal and control records, three dimensions and
// fmag 1, with the listing captured in out and the note stream captured in err.
class Notes : public ::testing::Test {
 protected:
  std::ostringstream out, err;
  void SetUp() override {
    rec::reset_fourier();
    rec::reset_crystal();
    rec::reset_control();
    textio::setlisting(&out);
    control::setnotestream(&err);
    rec::cdim.idm = 3;
    rec::tofofc.fmag = 1.0f;
  }
  // Both streams are detached because out and err die with the fixture; anything written after the
  // test would otherwise go to destroyed streams.
  void TearDown() override {
    control::setnotestream(nullptr);
    textio::setlisting(nullptr);
  }
  // calmm reads the current idm, so a test that changes the number of dimensions must do so before
  // calling grid.
  void grid(std::array<std::int32_t, 6> hm) {
    fourier::setng(hm.data());
    fourier::calmm(hm.data(), rec::cdim.idm);
  }
  // Appends one reflection with fo = fc = 1 and the given sigma, keeping nref equal to the number
  // of stored rows.
  void add(std::array<std::int32_t, 6> h, float sig) {
    auto& f = rec::fhkl;
    f.hkl.push_back(h);
    f.fo.push_back(1.0f);
    f.fc.push_back(1.0f);
    f.sig.push_back(sig);
    f.nref = static_cast<std::int32_t>(f.hkl.size());
  }
};

// An 8-point axis reaches (8-1)/2 = 3. The largest indices 7, 5 and 4 need 2*7+1 = 15, 11 and 9
// points, which gives the advised hmax.
TEST_F(Notes, ReflectionsOffTheGrid) {
  rec::cplt.iplot = 2;
  grid({8, 8, 8, 1, 1, 1});
  add({3, -3, 3}, 0.0f);  // the reach of an 8-point axis
  fourier::notereflections();
  EXPECT_EQ(err.str(), "");
  add({7, 0, -4}, 0.0f);
  add({-1, 5, 0}, 0.0f);
  fourier::notereflections();
  EXPECT_EQ(err.str(),
            "ssmem: warning: 2 of 3 reflections do not fit on the grid and are left out: "
            "largest |index| 7 5 4 against at most 3 3 3 on hmax= 8 8 8 ((hmax-1)/2 per axis); "
            "hmax= 15 11 9 or more keeps them all\n");
  EXPECT_EQ(out.str(), "");  // never on the listing
}

// With 9 points the reach is 4, and with 5 it is 2. The fourth index -3 alone exceeds its reach
// and needs 2*3+1 = 7 points, so 1 of 2 is left out.
TEST_F(Notes, OddGridAndFourDimensions) {
  rec::cplt.iplot = 2;
  rec::cdim.idm = 4;
  grid({9, 9, 9, 5, 1, 1});
  add({4, -4, 4, 2}, 0.0f);
  fourier::notereflections();
  EXPECT_EQ(err.str(), "");
  add({0, 0, 1, -3}, 0.0f);
  fourier::notereflections();
  EXPECT_EQ(err.str(),
            "ssmem: warning: 1 of 2 reflections do not fit on the grid and are left out: "
            "largest |index| 4 4 4 3 against at most 4 4 4 2 on hmax= 9 9 9 5 ((hmax-1)/2 per "
            "axis); hmax= 9 9 9 7 or more keeps them all\n");
}

// The sigma warning depends on iplot: with 2 it stays silent, with 4 it fires once every sigma is
// 0.
TEST_F(Notes, MemWithEverySigmaZero) {
  grid({8, 8, 8, 1, 1, 1});
  add({1, 0, 0}, 0.0f);
  add({0, 1, 0}, 0.0f);
  rec::cplt.iplot = 2;  // a Fourier map reads no sigma
  fourier::notereflections();
  EXPECT_EQ(err.str(), "");
  rec::cplt.iplot = 4;
  fourier::notereflections();
  EXPECT_EQ(err.str(),
            "ssmem: warning: every sigma of the reflection file is 0: a MEM run needs the "
            "uncertainty of each reflection, the fourth real field of its record (see frmt=)\n");
  err.str("");
  // A single nonzero sigma is enough to silence the warning.
  add({0, 0, 1}, 0.5f);  // one real uncertainty: not the column missing
  fourier::notereflections();
  EXPECT_EQ(err.str(), "");
}

TEST_F(Notes, ReflectionsBeyondTheOldCapacityAllKeptWithoutWarning) {
  rec::cplt.iplot = 2;
  // The process id in the file name keeps test processes running side by side from sharing a file.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("fnotes_" + std::to_string(::getpid()) + ".hkl"))
                               .string();
  const std::string layout = "(3i4,3f10.2)";
  const int n = 45001;
  {
    std::ofstream os(path);
    for (int r = 0; r < n; ++r) os << "   1   0   0      1.00      1.00      0.00\n";
  }
  err.str("");
  // The format is padded with spaces to 80 columns before it is passed in.
  fourier::rdiob1(layout + std::string(80 - layout.size(), ' '), path);
  EXPECT_EQ(rec::fhkl.nref, n);
  EXPECT_EQ(err.str(), "");
  // The checks above are EXPECTs, not ASSERTs, so the file is removed even when one fails.
  std::filesystem::remove(path);
}

}  // namespace

namespace {

// A reflection given twice or with an equivalent under the group (here the
// centre of P-1): counted once per repeat, the largest |F| difference named.
TEST_F(Notes, RepeatedReflections) {
  rec::cplt.iplot = 2;
  rec::sym.nsymo = 1;
  rec::sym.icent = 1;
  // The single operator gets 1 on each diagonal entry, so with the centre on, -h is equivalent to
  // h.
  for (int i = 0; i < 3; ++i) rec::sym.irot[rec::irotidx(i + 1, i + 1, 1, 1)] = 1;
  grid({8, 8, 8, 1, 1, 1});
  // Row 3 repeats row 0, and row 2 is row 0's centric mate. Their |F| differences from row 0 are
  // 1.5 and 9, so the count is 2 and the largest difference is 9.
  const std::array<std::int32_t, 6> hs[] = {{1, 2, 3}, {2, 0, 0}, {-1, -2, -3}, {1, 2, 3}, {2, 0, 1}};
  const float fo[] = {9.0f, 4.0f, 0.0f, 7.5f, 3.0f};
  fourier::Repeats none;
  for (int r = 0; r < 5; ++r) {
    add(hs[r], 1.0f);
    rec::fhkl.fo[r] = fo[r];
  }
  // Rows 0, 1 and 4 are pairwise distinct, so nothing is noted.
  for (int r : {0, 1, 4}) none.add(r);
  none.note();
  EXPECT_EQ(err.str(), "");
  fourier::Repeats some;
  for (int r = 0; r < 5; ++r) some.add(r);
  some.note();
  EXPECT_EQ(err.str(),
            "ssmem: note: 2 reflections repeat an earlier one or a symmetry equivalent of it; "
            "all are kept as given: largest difference of |F| 9 between 1 2 3 and -1 -2 -3\n");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
