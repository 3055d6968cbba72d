// Density modification by histogram. The analysis lines go to the listing;
// the closing summary line also goes to fort.30, one line per call for the
// whole run.
#include "mem/denmod.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <span>
#include <vector>

#include "control/outputs.h"
#include "control/reader.h"
#include "control/run.h"
#include "fourier/grid.h"
#include "fourier/mapdata.h"
#include "numeric/parallel.h"
#include "records/fourier.h"
#include "records/mem.h"
#include "textio/textio.h"

namespace ssmem::mem {

using records::chist;
using records::kHistBins;
using textio::item;

namespace {

using records::log30;

// Opens fort.30 with truncation only while it is not yet open, so the first line of a run empties
// the file and later lines add to it. Each line is flushed at once, and a failed write stops the
// run through cantwrite.
void wtlog30(const std::string& line) {
  if (!log30.is_open()) {
    // Created by the first line of the run, appended to afterwards.
    control::checkoutput("fort.30");
    log30.open("fort.30", std::ios::out | std::ios::trunc);
    if (!log30) control::cantopen("fort.30");
  }
  log30 << line;
  log30.flush();
  if (!log30) control::cantwrite("fort.30");
}

// Counts decimal digits with a minimum of 1: 0 and 7 give 1, 1000 gives 4, and any negative n
// gives 1.
int ndigits(int n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// The grid, the listing stream and the settings one modification works
// with.
struct On {
  std::int32_t nt;
  const std::int32_t* hmax;
  std::ostream& os;
  DenmodSettings set;
};

// Uses the run's grid, the listing and the islct and sc records, as the exposed steps at the end
// of the file need.
On onrecords(const fourier::GridGeometry& g) {
  return {g.nt(), g.hmax.data(), textio::listing(), {records::cislct.islct, records::csc.sc}};
}

void wfree(const On& on, std::initializer_list<textio::Item> items) {
  textio::wfree(on.os, std::span<const textio::Item>(items.begin(), items.size()));
}


void getminmax(const On& on, const float* map, float& rmx, float& rmn, float* colmax);
void gethistg(const On& on, const float* map, float rmn, float rspan, int* hist);
int getizero(const On& on, float rmn, float rdiv);
float calf000(const On& on, const float* map, float t);
void inversex(const On& on, float* map);
void showhstg(const On& on, const int* hist);
float posnega(const On& on, const int* hist, float rdiv, float rmn);
float getr0(const On& on, float p, const int* hist, float rspan, float rmn);

struct Analysis {
  float rmx = 0, rmn = 0, rc = 0, rspan = 0, rdiv = 0;
  int izero = 0;
};

// Fills hist and the figures from the map as it stands. rdiv is a thousandth of the span, so bin b
// starts at b * rdiv + rmn. The call to calf000 only lists the F(000) sums; its result is not
// used.
Analysis analyse(const On& on, float* map, int* hist) {
  Analysis a;
  const std::int32_t* hmax = on.hmax;
  // Per-plane maxima along the first axis.
  std::vector<float> colmax(std::size_t(std::max(hmax[0], 1)));
  getminmax(on, map, a.rmx, a.rmn, colmax.data());
  a.rc = getrc(colmax.data(), hmax);
  a.rspan = a.rmx - a.rmn;
  a.rdiv = a.rspan / 1000.0f;
  wfree(on, {item("rmx = "), item(a.rmx)});
  wfree(on, {item("rmn = "), item(a.rmn)});
  wfree(on, {item("rspan = "), item(a.rspan)});
  wfree(on, {item("rdiv  = "), item(a.rdiv)});
  gethistg(on, map, a.rmn, a.rspan, hist);
  a.izero = getizero(on, a.rmn, a.rdiv);
  calf000(on, map, 0.0f);
  return a;
}

}  // namespace

// Sets the record that denmod(map, p) and onrecords read on later calls.
void chsdenmodf(int islct) { records::cislct.islct = islct; }

float getsc() { return records::csc.sc; }

// Once closed, the next wtlog30 opens fort.30 again with truncation.
void closelog30() {
  if (log30.is_open()) log30.close();
}

namespace {

void getminmax(const On& on, const float* map, float& rmx, float& rmn, float* colmax) {
  const std::int32_t* hmax = on.hmax;
  wfree(on, {item("ng="), item(hmax[0]), item(hmax[1]), item(hmax[2]), item(hmax[3]),
             item(hmax[4]), item(hmax[5])});
  const std::int32_t nt = on.nt;
  const std::int32_t h1 = hmax[0];
  for (std::int32_t k = 0; k < h1; ++k) colmax[k] = 0.0f;
  // An empty grid lists zero extremes and leaves every column maximum at 0.
  if (nt <= 0) {
    rmx = rmn = 0.0f;
    return;
  }
  // Blocks of rows over the threads, each with its own extremes, taken in
  // block order with the same strict comparisons: the values one scan from
  // map[0] keeps (the first of equal ones; a NaN never replaces a value).
  // Axis 1 runs fastest, so the plane of j is j modulo hmax(1).
  const std::int64_t rows = nt / h1, grain = std::max<std::int64_t>(1, 65536 / h1);
  // The block count is rows over grain, rounded up: 100 rows with a grain of 64 give 2 blocks.
  const std::int64_t nb = (rows + grain - 1) / grain;
  struct Ext {
    bool has = false;
    float mx = 0.0f, mn = 0.0f;
  };
  std::vector<Ext> ext(static_cast<std::size_t>(nb));
  std::vector<float> cols(std::size_t(nb) * std::size_t(h1), 0.0f);
  numeric::parallelrange(rows, grain, [&](std::int64_t r0, std::int64_t r1) {
    Ext e;
    // r0 / grain picks this block's own slice of cols and slot of ext, so the threads never write
    // the same storage.
    float* cm = cols.data() + std::size_t(r0 / grain) * std::size_t(h1);
    for (std::int64_t r = r0; r < r1; ++r) {
      const float* row = map + r * h1;
      for (std::int32_t k = 0; k < h1; ++k) {
        const float v = row[k];
        // v == v fails only for NaN, so the first value that is not NaN sets the block's starting
        // extremes.
        if (!e.has && v == v) e = {true, v, v};
        if (v > e.mx) e.mx = v;
        if (v < e.mn) e.mn = v;
        // The column maxima start from 0, so a column holding only negative values keeps 0.
        if (v > cm[k]) cm[k] = v;
      }
    }
    ext[std::size_t(r0 / grain)] = e;
  });
  // Starting from map[0] and merging the blocks in order gives the same result as one serial scan.
  // A block with has false saw only NaN and is skipped.
  float mx = map[0], mn = map[0];
  for (std::int64_t b = 0; b < nb; ++b) {
    const Ext& e = ext[std::size_t(b)];
    if (e.has && e.mx > mx) mx = e.mx;
    if (e.has && e.mn < mn) mn = e.mn;
    const float* cm = cols.data() + std::size_t(b) * std::size_t(h1);
    for (std::int32_t k = 0; k < h1; ++k)
      if (cm[k] > colmax[k]) colmax[k] = cm[k];
  }
  rmx = mx;
  rmn = mn;
}

}  // namespace

// Averages the hmax[0] per-plane maxima, summing in double: maxima 2, 4 and 6 give 4.
float getrc(const float* colmax, const int* hmax) {
  double s = 0.0;
  for (int k = 0; k < hmax[0]; ++k) s += colmax[k];
  return float(s / hmax[0]);
}

namespace {

void gethistg(const On& on, const float* map, float rmn, float rspan, int* hist) {
  for (int b = 0; b < kHistBins; ++b) hist[b] = 0;
  const std::int32_t nt = on.nt;
  // The negated test also catches a NaN span.
  if (!(rspan > 0.0f)) {
    // All values equal: every point sits in the lowest bin.
    hist[0] = nt;
    return;
  }
  const double drmn = rmn, drspan = rspan;
  // Counts per block over the threads, added up: whole numbers, the same
  // in any order.
  constexpr std::int64_t grain = 1 << 16;
  const std::int64_t nb = (std::int64_t(nt) + grain - 1) / grain;
  std::vector<int> part(std::size_t(nb) * kHistBins, 0);
  numeric::parallelrange(nt, grain, [&](std::int64_t j0, std::int64_t j1) {
    int* h = part.data() + std::size_t(j0 / grain) * kHistBins;
    for (std::int64_t j = j0; j < j1; ++j) {
      // Puts the value on a 0 to 1000 scale of the span. Values at or below rmn go to bin 0, and
      // so does NaN, which fails both tests. rmx goes to bin 1000. With rmn 0 and span 10, the
      // value 2.5 gives x = 250.
      const double x = (double(map[j]) - drmn) * 1000.0 / drspan;
      int b = 0;
      if (x >= 1000.0) b = 1000;
      else if (x > 0.0) b = int(x);
      ++h[b];
    }
  });
  for (std::int64_t k = 0; k < nb; ++k)
    for (int b = 0; b < kHistBins; ++b) hist[b] += part[std::size_t(k) * kHistBins + b];
}

int getizero(const On& on, float rmn, float rdiv) {
  int iz = 0;
  if (rdiv > 0.0f) {
    // Gives the bin that holds zero, as |rmn| over rdiv: rmn -3 with rdiv 0.01 gives 300. A zero
    // rdiv leaves it at 0.
    const float q = std::fabs(rmn / rdiv);
    // Far beyond the histogram either way; keep it representable.
    iz = q < 1.0e9f ? int(q) : 1000000000;
  }
  wfree(on, {item("zero is "), item(iz), item(" at histgram")});
  return iz;
}

float calf000(const On& on, const float* map, float t) {
  const std::int32_t nt = on.nt;
  float pos = 0.0f, neg = 0.0f;
  for (std::int32_t j = 0; j < nt; ++j) {
    const float d = map[j] - t;
    // A value equal to t adds 0 to neg. Both sums are non-negative, so f000 + f001 is sc times the
    // mean absolute distance from t.
    if (d > 0.0f) pos += d;
    else neg += t - map[j];
  }
  const float sc = on.set.sc;
  const float fnt = float(nt);
  const float f000 = sc * pos / fnt;
  const float f001 = sc * neg / fnt;
  wfree(on, {item("f000,f001:"), item(f000), item(f001)});
  return f000 + f001;
}

void inversex(const On& on, float* map) {
  const std::int32_t nt = on.nt;
  numeric::parallelrange(nt, 1 << 16, [&](std::int64_t j0, std::int64_t j1) {
    for (std::int64_t j = j0; j < j1; ++j) map[j] = -map[j];
  });
}

}  // namespace

// The last field's width is n: n = 3 gives (i4,a,i4,a,i3).
void getfrmt(std::string& fmt, int n) { fmt = "(i4,a,i4,a,i" + std::to_string(n) + ")"; }

namespace {

void showhstg(const On& on, const int* hist) {
  std::string fmt;
  for (int i = 19; i >= 0; --i) {
    int count = i == 0 ? hist[0] : 0;
    for (int b = 50 * i + 1; b <= 50 * i + 50; ++b) count += hist[b];
    getfrmt(fmt, ndigits(count));
    const textio::Item items[] = {item(i == 0 ? 0 : 50 * i + 1), item("--"), item(50 * i + 50),
                                  item("| "), item(count)};
    textio::wfmt(on.os, fmt, items);
  }
}

// The fraction of the grid at or above zero.
float posnega(const On& on, const int* hist, float rdiv, float rmn) {
  std::int64_t npos = 0, nneg = 0;
  for (int b = 0; b < kHistBins; ++b) {
    // A bin counts as positive only when its lower edge is at or above zero, so the bin that
    // straddles zero counts as negative.
    if (float(b) * rdiv + rmn >= 0.0f) npos += hist[b];
    else nneg += hist[b];
  }
  const std::int64_t all = npos + nneg;
  // An empty histogram gives a fraction of 0.
  const float pfrac = all > 0 ? float(npos) / float(all) : 0.0f;
  wfree(on, {item("fraction of positive area in map = "), item(pfrac)});
  return pfrac;
}

float getr0(const On& on, float p, const int* hist, float rspan, float rmn) {
  const float target = 1.0f - p;
  const double dnt = double(on.nt);
  std::int64_t run = 0;
  int j = 1000;
  // Finds the first bin where the running share of points reaches 1 - p. If no bin reaches it, j
  // stays 1000 and the result is rmx.
  for (int b = 0; b < kHistBins; ++b) {
    run += hist[b];
    if (double(run) / dnt >= double(target)) {
      j = b;
      break;
    }
  }
  wfree(on, {item("p,frc,j="), item(target), item(p), item(j)});
  // Turns the bin back into the density at its lower edge: j 700 with span 10 and rmn -2 gives 5.
  return float(j) * rspan / 1000.0f + rmn;
}

}  // namespace

// Places the value 15 % of the span above the least value: span 10 with rmn -2 gives -0.5.
float getr1(float rspan, float rmn) { return 0.15f * rspan + rmn; }


void denmod01(float* map, int nt, float r1, float sresh) {
  if (sresh == 0.0f) {
    // Zero width: the smoothing vanishes and only the shift by r1 remains
    // (the limit of the smooth form).
    numeric::parallelrange(nt, 1 << 16, [&](std::int64_t j0, std::int64_t j1) {
      for (std::int64_t j = j0; j < j1; ++j) map[j] = map[j] - r1;
    });
    return;
  }
  // The factor 1 - exp(-q^2/2) drives d toward 0 near r1 and leaves it almost unchanged far away:
  // d = sresh keeps about 0.39 of d. The sign of sresh does not matter because q is squared.
  numeric::parallelrange(nt, 1 << 14, [&](std::int64_t j0, std::int64_t j1) {
    for (std::int64_t j = j0; j < j1; ++j) {
      const float d = map[j] - r1;
      const float q = d / sresh;
      const float arg = -0.5f * (q * q);
      const float e = float(std::exp(double(arg)));
      map[j] = (1.0f - e) * d;
    }
  });
}

DenmodResult denmod(const fourier::GridGeometry& g, const DenmodSettings& set, float* map,
                    float p, std::ostream& os) {
  const On on{g.nt(), g.hmax.data(), os, set};
  const std::int32_t nt = on.nt;
  DenmodResult r;
  r.hist.assign(kHistBins, 0);
  int* hist = r.hist.data();
  Analysis a = analyse(on, map, hist);
  // An izero above 500 puts zero in the upper half of the histogram, so most of the span lies
  // below zero. The map is then negated and analysed again.
  if (a.izero > 500) {
    const int iz1 = a.izero;
    inversex(on, map);
    a = analyse(on, map, hist);
    // A map lying wholly on one side of zero stays off-centre either way:
    // keep whichever orientation puts zero lower, and stop there.
    if (a.izero > 500 && a.izero > iz1) {
      inversex(on, map);
      a = analyse(on, map, hist);
    }
  }
  showhstg(on, hist);
  r.pfrac = posnega(on, hist, a.rdiv, a.rmn);
  const float r0 = getr0(on, p, hist, a.rspan, a.rmn);
  // The smoothing width is a fifth of the distance between the mean plane maximum and the
  // truncation level r0.
  const float sresh = 0.2f * (a.rc - r0);
  const float r1 = getr1(a.rspan, a.rmn);
  // Only islct 2 changes the map. The calf000 call after it lists the sums for the map as it
  // stands.
  if (set.islct == 2) denmod01(map, nt, r1, sresh);
  calf000(on, map, 0.0f);
  wfree(on, {item("rc,r0,r1,rmn,rmx"), item(a.rc), item(r0), item(r1), item(a.rmn), item(a.rmx)});
  const textio::Item items[] = {item("rhomax"), item(a.rmx), item(" rhomin"), item(a.rmn),
                                item(" rho sresh"), item(sresh), item(" rav"), item(a.rc)};
  // The summary line goes to os here and is returned so that the wrapper can also write it to
  // fort.30.
  r.line = textio::fmt("(4(a,f10.1))", items);
  os << r.line;
  return r;
}

void denmod(float* map, float p) {
  const DenmodResult r = denmod(fourier::gridofrecords(),
                                {records::cislct.islct, records::csc.sc}, map, p,
                                textio::listing());
  // Copies all 1001 histogram entries into chist.n, then writes the fraction to its record and the
  // line to fort.30.
  std::copy(r.hist.begin(), r.hist.end(), chist.n);
  records::cpfrac.pfrac = r.pfrac;
  wtlog30(r.line);
}

// Each of these steps works on the run's grid and listing through onrecords.
void getminmax(const float* map, float& rmx, float& rmn, float* colmax) {
  getminmax(onrecords(fourier::gridofrecords()), map, rmx, rmn, colmax);
}

void gethistg(const float* map, float rmn, float rspan, int* hist) {
  gethistg(onrecords(fourier::gridofrecords()), map, rmn, rspan, hist);
}

void showhstg(const int* hist) { showhstg(onrecords(fourier::gridofrecords()), hist); }

}  // namespace ssmem::mem
