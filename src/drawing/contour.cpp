// Contour tracing: edge crossings of one level, linked cell by cell into
// paths that run from window edge to window edge or close on themselves.
#include <cstdint>
#include <vector>

#include "control/reader.h"
#include "drawing/drawing.h"
#include "records/drawing.h"
#include "textio/textio.h"

namespace ssmem::drawing {

namespace {
using records::cont;
using textio::item;

// Crossing at position k (1-based).
inline float& ad(int k) { return cont.ad[k - 1]; }
inline std::int32_t& bd(int k) { return cont.bd[k - 1]; }
inline bool onrow(int k) { return k <= cont.nrow; }
}  // namespace

void contpn(const float* z, float c, int ix1, int ix2, int iy1, int iy2, int nx, int ny) {
  (void)ny;
  auto zz = [&](int i, int j) { return z[(i - 1) + std::int64_t(nx) * (j - 1)]; };
  // Exactly one of a, b below c; a value equal to c counts as not below.
  auto crossed = [c](float a, float b) {
    return (double(a) - c) * (double(b) - c) <= 0 && !(a >= c && b >= c);
  };
  // Single precision like every other section quantity; a quotient that
  // overflowed to NaN is clamped like one too close to a.
  auto where = [c](float a, float b) {
    float w = (a - c) / (a - b);
    if (!(w >= 0.01f)) w = 0.01f;
    if (w > 0.99f) w = 0.99f;
    return w;
  };
  // At most one crossing per cell edge: the section's own size bounds the
  // list, which grows with the crossings met.
  cont.ad.clear();
  cont.bd.clear();
  cont.nrow = 0;
  for (int j = iy1; j <= iy2; ++j) {
    for (int i = ix1; i <= ix2 - 1; ++i) {
      const float a = zz(i, j), b = zz(i + 1, j);
      if (!crossed(a, b)) continue;
      cont.ad.push_back(float(i + where(a, b)));
      cont.bd.push_back(j);
    }
  }
  cont.nrow = std::int32_t(cont.ad.size());
  for (int i = ix1; i <= ix2; ++i) {
    for (int j = iy1; j <= iy2 - 1; ++j) {
      const float a = zz(i, j), b = zz(i, j + 1);
      if (!crossed(a, b)) continue;
      cont.ad.push_back(float(j + where(a, b)));
      cont.bd.push_back(i);
    }
  }
  cont.ncross = std::int32_t(cont.ad.size());
  textio::wfmt("(a,f7.1,a,2i4,a,2i4,a,i6,a,i6)",
               {item(" h="), item(c), item(" ("), item(ix1), item(ix2), item(") ("), item(iy1),
                item(iy2), item(") m="), item(cont.nrow), item(" n="), item(cont.ncross)});
}

float bndry(int k, int ix1, int ix2, int iy1, int iy2) {
  const int lo = onrow(k) ? iy1 : ix1, hi = onrow(k) ? iy2 : ix2;
  const int r = bd(k);
  if (r == hi) return -1;
  if (r == lo) return 1;
  return 0;
}

void exchng(int& k, int& i1, int& i2, int& np, float dx, float dy) {
  if (np != -1) {
    if (k == 0) return;
    const bool closing = np <= -2;
    if (closing) np = -np;
    ++np;
    if (onrow(k)) {
      cont.xp[np - 1] = float((double(ad(k)) - 1) * dx);
      cont.yp[np - 1] = float((double(bd(k)) - 1) * dy);
    } else {
      cont.xp[np - 1] = float((double(bd(k)) - 1) * dx);
      cont.yp[np - 1] = float((double(ad(k)) - 1) * dy);
    }
    if (closing) return;
  }
  const bool row = onrow(k);
  const int t = row ? i1 : i2;
  std::swap(ad(t), ad(k));
  std::swap(bd(t), bd(k));
  k = t;
  if (row)
    ++i1;
  else
    --i2;
}

void search(int ib, int& m, int& k, int i1, int i2, int& ns) {
  const bool krow = onrow(k);
  const int r = bd(k);
  const int q = int(ad(k));
  int dir;
  if (m >= 1) {
    int across;
    if (krow)
      across = onrow(m) ? bd(m) : int(ad(m));
    else
      across = onrow(m) ? int(ad(m)) : bd(m);
    dir = r - across > 0 ? 1 : -1;
  } else {
    dir = ib > 0 ? 1 : -1;
  }
  const int side = dir > 0 ? r : r - 1;
  ns = 0;
  int first = 0;
  for (int i = i1; i <= i2; ++i) {
    if (i == k || onrow(i) == krow) continue;
    if (int(ad(i)) == side && (bd(i) == q || bd(i) == q + 1)) {
      if (ns++ == 0) first = i;
    }
  }
  for (int i = i1; i <= i2; ++i) {
    if (i == k || onrow(i) != krow) continue;
    if (bd(i) == r + dir && int(ad(i)) == q) {
      if (ns++ == 0) first = i;
    }
  }
  if (ns >= 1) {
    m = k;
    k = first;
  }
}

void contpl(const float* z, int nx, int ny, float c, int ix1, int ix2, int iy1, int iy2, float x0,
            float y0, float dx, float dy, int& iflag) {
  iflag = 0;
  contpn(z, c, ix1, ix2, iy1, iy2, nx, ny);
  if (cont.ncross == 0) {
    iflag = 1;
    return;
  }
  // A path holds at most every crossing and its closing point; smoothed,
  // three more points between each two.
  const std::size_t most = 4 * (std::size_t(cont.ncross) + 1) + 1;
  if (cont.xp.size() < most) {
    cont.xp.resize(most);
    cont.yp.resize(most);
  }
  const int ltype = c > 0 ? 1 : (c == 0 ? 2 : 3);
  std::vector<float> pbuf;  // the path being smoothed, shifted to the page
  int i1 = 1, i2 = cont.ncross;
  while (i1 < i2) {
    // The start: a window-edge crossing whose next cell is no saddle if
    // there is one, else the first edge crossing, else the first crossing.
    int np = -1, phase = 0, j1 = i1, j2 = i2;
    int k = 0, ib = 0, m = 0, ns = 0;
    for (;;) {
      k = 0;
      for (int kk = j1; kk <= j2; ++kk) {
        ib = int(bndry(kk, ix1, ix2, iy1, iy2));
        if (ib != 0) {
          k = kk;
          break;
        }
      }
      if (k == 0) {
        if (phase == 1) {
          phase = 2;
          j1 = i1;
          j2 = i2;
          continue;
        }
        k = j1;
        ib = 0;
      }
      exchng(k, j1, j2, np, dx, dy);
      m = 0;
      search(ib, m, k, i1, i2, ns);
      if (ns > 1 && phase <= 1) {
        phase = 1;
        continue;
      }
      break;
    }
    np = 0;
    int ms = 0;
    if (m != 0) {
      exchng(m, i1, i2, np, dx, dy);
      ms = m;
    }
    bool closed_test = false;
    for (;;) {
      exchng(k, i1, i2, np, dx, dy);
      ib = int(bndry(k, ix1, ix2, iy1, iy2));
      if (i1 > i2) {
        closed_test = true;
        break;
      }
      if (ib != 0) break;
      search(ib, m, k, i1, i2, ns);
      if (ns == 0) {
        closed_test = true;
        break;
      }
    }
    if (closed_test && m != 0) {
      search(ib, m, k, ms, ms, ns);
      if (ns == 1) {
        np = -np;
        exchng(k, i1, i2, np, dx, dy);
      }
    }
    // A lone crossing with no continuation draws nothing visible.
    if (np < 2) continue;
    pbuf.resize(2 * std::size_t(np));
    for (int i = 0; i < np; ++i) {
      pbuf[2 * i] = cont.xp[i] + x0;
      pbuf[2 * i + 1] = cont.yp[i] + y0;
    }
    int nout = 0;
    smooth(pbuf.data(), np, cont.xp.data(), cont.yp.data(), nout);
    abtoxy(cont.xp.data(), cont.yp.data(), nout);
    clin(cont.xp.data(), cont.yp.data(), nout, ltype, 0.1f);
  }
}

}  // namespace ssmem::drawing
