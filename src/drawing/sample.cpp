// The drawing driver and the sampling of sections and blocks of the map:
// axis setting, section origin, and the second-order interpolation between
// grid points.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "control/mapkind.h"
#include "control/memory.h"
#include "control/reader.h"
#include "crystal/axes.h"
#include "crystal/symmetry.h"
#include "drawing/drawing.h"
#include "drawing/figures.h"
#include "fourier/grid.h"
#include "fourier/mapfile.h"
#include "fourier/maps.h"
#include "numeric/parallel.h"
#include "plot/plot.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/drawing.h"
#include "textio/textio.h"

namespace ssmem::drawing {

namespace {
using records::cabtxy;
using records::cdivxy;
using textio::item;

// Points of one contour section: the crossings of a level, up to two per
// point, keep 32-bit positions below this.
constexpr std::int64_t dxycap = std::int64_t{1} << 29;
// Bytes per section point at most: the value, and two crossings of 16
// bytes (position, row, the path points) per point in the worst map.
constexpr std::int64_t dxybytes = 4 + 2 * 16;

[[noreturn]] void badjbc(int jbc) {
  textio::wfree({item("jbc="), item(jbc)});
  control::quit("jbc should be 1,-1,or -2", control::keyline("jbc="),
                "a map is drawn only in the settings jbc= 1, -1 and -2");
}

// Drawing coordinates go through the axis setting, then the origin xs
// moves them into the map's cell.
inline void tomap(const float* x, float* xd, int jbc) {
  getxtoxd(x, xd, jbc);
  for (int g = 0; g < 6; ++g) xd[g] = xd[g] + records::cjbc.xs[g];
}

}  // namespace

// Matrices 3 and 4 of otrfm take part in the jbc = -2 setting but are read
// from no input: left at zero they would send every point to the origin.
// Unless something has filled them they are the identity, so that -2 applies
// the q-system matrix S and then Q.
void defotrfm() {
  for (int m = 2; m < 4; ++m) {
    float* a = records::otrfm.m[m];
    bool zero = true;
    for (int i = 0; i < 36; ++i) zero = zero && a[i] == 0;
    if (!zero) continue;
    for (int i = 0; i < 6; ++i) a[i + 6 * i] = 1;
  }
}

void reduceh(std::int32_t* h, const std::int32_t* n, int g) {
  std::int32_t v = h[g - 1] % n[g - 1];
  if (v < 0) v += n[g - 1];
  h[g - 1] = v;
}

void symmtrz(float* H, int n) {
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i < j; ++i) {
      const float v = (H[(i - 1) + 6 * (j - 1)] + H[(j - 1) + 6 * (i - 1)]) / 2;
      H[(i - 1) + 6 * (j - 1)] = v;
      H[(j - 1) + 6 * (i - 1)] = v;
    }
}

float getdxyz(const float* map, const std::int32_t* h) { return map[fourier::getxyztoj(h)]; }

void grad1(const float* map, const float* xd, float& value) {
  const int idm = crystal::getidm();
  std::int32_t n[6], stride[7];
  fourier::gethmax(n);
  fourier::getmm(stride);
  float d[6] = {};
  std::int32_t h[6] = {}, s[6] = {};
  for (int g = 0; g < idm; ++g) {
    float t = float(std::fmod(double(xd[g]), 1.0));
    if (t < 0) t = t + 1;
    t = float(n[g]) * t;
    h[g] = std::int32_t(t + 0.5f);
    d[g] = t - float(h[g]);
    reduceh(h, n, g + 1);
    s[g] = std::fabs(d[g]) < 1.0e-4f ? 0 : 1;
  }
  // The grid offset along axis g of h moved by a = -2..2 steps there: each
  // of the 37 points read is the sum of one offset per axis.
  std::int64_t off[6][5] = {};
  std::int64_t base = 0;
  for (int g = 0; g < idm; ++g) {
    for (int a = -2; a <= 2; ++a) {
      std::int32_t e[6] = {};
      e[g] = h[g] + a * s[g];
      reduceh(e, n, g + 1);
      off[g][a + 2] = std::int64_t{e[g]} * stride[g];
    }
    base += off[g][2];
  }
  // Value at h moved by a steps along axis g and b steps along axis k.
  auto f = [&](int g, int a, int k, int b) {
    std::int64_t j = base - off[g][2] + off[g][a + 2];
    if (k >= 0) j += off[k][b + 2] - off[k][2];
    return map[j];
  };
  const float f0 = map[base];
  float G[6] = {};
  float H[36] = {};
  for (int g = 0; g < idm; ++g) {
    const float fp1 = f(g, 1, -1, 0), fm1 = f(g, -1, -1, 0);
    const float fp2 = f(g, 2, -1, 0), fm2 = f(g, -2, -1, 0);
    const float u = f0 + 0.5f * (fp1 - f0);
    const float v = f0 - 0.5f * (f0 - fm1);
    G[g] = u - v;
    const float w = fp1 + 0.5f * (fp2 - fp1);
    const float z = fm1 - 0.5f * (fm1 - fm2);
    H[g + 6 * g] = (w - u) - (v - z);
  }
  for (int g = 0; g < idm; ++g)
    for (int k = 0; k < idm; ++k) {
      if (k == g) continue;
      const float pp = f(g, 1, k, 1), mp = f(g, -1, k, 1);
      const float pm = f(g, 1, k, -1), mm = f(g, -1, k, -1);
      H[g + 6 * k] = 0.5f * (pp - mp - pm + mm);
    }
  symmtrz(H, idm);
  double acc = 0;
  for (int g = 0; g < idm; ++g) acc += double(G[g]) * d[g];
  acc += f0;
  for (int g = 0; g < idm; ++g)
    for (int k = 0; k < idm; ++k) acc += 0.5 * H[g + 6 * k] * d[g] * d[k];
  value = float(acc);
}

void grad(const float* map, const float* xd, float& value) { grad1(map, xd, value); }

void ottrfm1(const float* x, float* xd) {
  const std::int32_t* c = records::ctr.ctr;
  for (int r = 0; r < 6; ++r) {
    float v = 0;
    for (int k = 0; k < 6; ++k) v += float(c[r + 6 * k]) * x[k];
    xd[r] = v;
  }
}

void ottrfm0(float* x) {
  const float* A = records::otrfm.m[1];
  const float* B = records::otrfm.m[3];
  float y[6];
  for (int c = 0; c < 6; ++c) {
    float v = 0;
    for (int r = 0; r < 6; ++r) v += x[r] * A[r + 6 * c];
    y[c] = v;
  }
  for (int c = 0; c < 6; ++c) {
    float v = 0;
    for (int r = 0; r < 6; ++r) v += y[r] * B[r + 6 * c];
    x[c] = v;
  }
}

void getxtoxd(const float* x, float* xd, int jbc) {
  if (jbc == 1) {
    for (int i = 0; i < 6; ++i) xd[i] = x[i];
  } else if (jbc == -1) {
    ottrfm1(x, xd);
  } else if (jbc == -2) {
    float t[6];
    for (int i = 0; i < 6; ++i) t[i] = x[i];
    ottrfm0(t);
    crystal::getxe(t, xd);
  } else {
    badjbc(jbc);
  }
}

void ptcount(int& ixm, int& iym, int& izm) {
  const auto& w = cabtxy;
  const auto& d = cdivxy;
  ixm = npoints(w.xmin, w.xmax, d.xdiv);
  iym = npoints(w.ymin, w.ymax, d.ydiv);
  izm = npoints(w.zmin, w.zmax, d.zdiv);
  textio::wfree({item("xmin="), item(w.xmin), item(" ymin="), item(w.ymin), item(" zmin="),
                 item(w.zmin)});
  textio::wfree({item("xmax="), item(w.xmax), item(" ymax="), item(w.ymax), item(" zmax="),
                 item(w.zmax)});
  textio::wfree({item("xdiv="), item(d.xdiv), item(" ydiv="), item(d.ydiv), item(" zdiv="),
                 item(d.zdiv)});
  textio::wfree({item("ixm="), item(ixm), item(" iym="), item(iym), item(" izm="), item(izm)});
  const double total = (double(ixm) + 1) * (double(iym) + 1) * (double(izm) + 1);
  if (total > double(jxmax)) {
    textio::wfree({item("jxmax="), item(jxmax)});
    control::quit("(ixm+1)*(iym+1)*(izm+1)>jxmax", control::keyline("xdiv="),
                  "a larger step or a smaller block");
  }
}

void cxtoxy(const float* map, float* out, int ixm, int iym) {
  const int jbc = records::cjbc.jbc;
  textio::wfree({item("jbc in cxtoxy="), item(jbc)});
  const auto& w = cabtxy;
  const float dx = (w.xmax - w.xmin) / float(ixm);
  const float dy = (w.ymax - w.ymin) / float(iym);
  const int a1 = records::cjbc.iax[0] - 1, a2 = records::cjbc.iax[1] - 1;
  const std::int64_t nx = ixm + 1;
  // Each point on its own: the columns over the threads.
  numeric::parallelrange(ixm, 8, [&](std::int64_t i0, std::int64_t i1) {
    for (int i = int(i0); i < int(i1); ++i)
      for (int j = 0; j < iym; ++j) {
        float x[6] = {}, xd[6];
        x[a1] = w.xmin + float(i) * dx;
        x[a2] = w.ymin + float(j) * dy;
        tomap(x, xd, jbc);
        float rho;
        grad(map, xd, rho);
        out[i + nx * j] = cdivxy.hscl * rho;
      }
  });
  // The window is taken as one period along both drawn directions.
  for (int j = 0; j < iym; ++j) out[ixm + nx * j] = out[nx * j];
  for (int i = 0; i <= ixm; ++i) out[i + nx * iym] = out[i];
}

void cxtoxyz0c(const float* map, float* out, int ixm, int iym, int izm) {
  const int jbc = records::cjbc.jbc;
  const auto& w = cabtxy;
  const float dx = (w.xmax - w.xmin) / float(ixm);
  const float dy = (w.ymax - w.ymin) / float(iym);
  const float dz = (w.zmax - w.zmin) / float(izm);
  textio::wfree({item("ixm,iym,izm="), item(ixm), item(iym), item(izm)});
  const int a1 = records::cjbc.iax[0] - 1, a2 = records::cjbc.iax[1] - 1,
            a3 = records::cjbc.iax[2] - 1;
  numeric::parallelrange(ixm, 1, [&](std::int64_t i0, std::int64_t i1) {
    for (int i = int(i0); i < int(i1); ++i) {
      std::int64_t p = std::int64_t(i) * iym * izm;
      for (int j = 0; j < iym; ++j)
        for (int l = 0; l < izm; ++l) {
          float x[6] = {}, xd[6];
          x[a1] = w.xmin + float(i) * dx;
          x[a2] = w.ymin + float(j) * dy;
          x[a3] = w.zmin + float(l) * dz;
          tomap(x, xd, jbc);
          float rho;
          grad(map, xd, rho);
          out[p++] = cdivxy.hscl * rho;
        }
    }
  });
}

void cxtoxyz(const float* map, float* out, int ixm, int iym, int izm) {
  cxtoxyz0c(map, out, ixm, iym, izm);
}

namespace {

// Steps S1 to S5 of one section; returns the point counts.
void sectionsetup(bool contour, int& ixm, int& iym, int& izm, float& hmin, float& div,
                  std::int32_t& lf) {
  auto& cj = records::cjbc;
  control::freadrv("xs=", 6, cj.xs, 1);
  textio::wfmt("(a,6f8.5)", {item("xs="), item(cj.xs[0]), item(cj.xs[1]), item(cj.xs[2]),
                             item(cj.xs[3]), item(cj.xs[4]), item(cj.xs[5])});
  control::freadiv("iax=", 6, cj.iax, 1);
  textio::wfree({item("jbc1 in drwmap"), item(cj.jbc)});
  textio::wfmt("(1x,a,6f12.6,/,1x,a,i3,/,1x,a,6i3)",
               {item("coordinates of origin"), item(cj.xs[0]), item(cj.xs[1]), item(cj.xs[2]),
                item(cj.xs[3]), item(cj.xs[4]), item(cj.xs[5]), item("iwmlp="), item(1),
                item("first to sixth axis in map"), item(cj.iax[0]), item(cj.iax[1]),
                item(cj.iax[2]), item(cj.iax[3]), item(cj.iax[4]), item(cj.iax[5])});
  const int naxes = contour ? 2 : 3;
  for (int i = 0; i < naxes; ++i)
    if (cj.iax[i] < 1 || cj.iax[i] > 6)
      control::quit(contour ? "iax(1) and iax(2) should be 1 to 6"
                            : "iax(1), iax(2) and iax(3) should be 1 to 6",
                    control::keyline("iax="));
  if (contour)
    rdaxbx();
  else
    rdaxbxcx();
  // Beyond these the page transform or the block angles have no real value.
  const auto& b = records::cabxy;
  if (contour && !(std::fabs(b.coscx) <= 1))
    control::quit("coscx should be between -1 and 1", control::keyline("coscx="));
  if (!contour && !(std::fabs(b.cosax) <= 1 && std::fabs(b.cosbx) <= 1 && std::fabs(b.coscx) <= 1))
    control::quit("cosax, cosbx and coscx should be between -1 and 1", control::keyline("cosax="));
  const auto& d = cdivxy;
  const std::string window = control::keyline("xdiv=");
  if (!(d.xdiv > 0 && d.ydiv > 0 && d.zdiv > 0))
    control::quit(contour ? "xdiv and ydiv should be positive"
                          : "xdiv, ydiv and zdiv should be positive",
                  window);
  ptcount(ixm, iym, izm);
  if (contour) {
    if (ixm < 1 || iym < 1) control::quit("ixm and iym should be at least 1", window);
    const std::int64_t np = (std::int64_t(ixm) + 1) * (std::int64_t(iym) + 1);
    if (np > dxycap)
      control::quit("section too large: (ixm+1)*(iym+1)>" + std::to_string(dxycap), window,
                    "a larger step or a smaller window");
    control::checkmemory(dxybytes * np, "the section of " + std::to_string(np) + " points",
                         "a larger step or a smaller window needs less");
  } else if (ixm < 1 || iym < 1 || izm < 1) {
    control::quit("ixm, iym and izm should be at least 1", window);
  } else {
    const std::int64_t np = std::int64_t(ixm) * iym * izm;
    control::checkmemory(4 * np, "the text block of " + std::to_string(np) + " points",
                         "a larger step or a smaller block needs less");
  }
  if (contour) {
    control::freadr("hmin=", 1, hmin, 1);
    control::freadr("div=", 1, div, 0);
    control::freadi("lf=", 1, lf, 0);
    textio::wfmt("(1x,a,f12.6,2x,a,f12.6,2x,a,i3)",
                 {item("hmin="), item(hmin), item("div="), item(div), item("lf="), item(lf)});
  }
}

}  // namespace

void drwmap(const float* map, int ldev) {
  const bool contour = !control::textgrid();
  std::int32_t nsh = 0;
  control::freadi("nsh=", 1, nsh, 1);
  textio::wfree({item("nsh="), item(nsh)});
  plot::setnfil(nsh);
  setsmt(0);
  if (nsh == 0) {
    // Nothing is drawn; a figure of the map is all the same. The map is
    // complete, so the run ends as a normal one.
    figdefault(map, figprefix());
    throw control::Stop{control::Exit::normal};
  }
  if (nsh < 0) control::quit("nsh should be positive", control::keyline("nsh="));
  if (records::cjbc.jbc == -2) defotrfm();
  // Section and block storage of the stage, kept from one section to the
  // next and grown to the largest window met.
  std::vector<float> dxy, dxyz;
  for (int f = 1; f <= nsh; ++f) {
    std::int32_t ng = 0, ismth = 0;
    control::freadi("ng=", 1, ng, 1);
    control::freadi("ismth=", 1, ismth, 0);
    setsmt(ismth);
    textio::wfmt("(2(a,i3))", {item("ng="), item(ng), item(" ismth="), item(ismth)});
    plot::plots(0, 0, ldev);
    plot::newpen(1);
    for (int s = 1; s <= ng; ++s) {
      int ixm = 0, iym = 0, izm = 0;
      constexpr int nlev = 1;
      float hmin[nlev] = {}, div[nlev] = {};
      std::int32_t lf[nlev] = {};
      sectionsetup(contour, ixm, iym, izm, hmin[0], div[0], lf[0]);
      textio::wfree({item("jbc2 in drwmap"), item(records::cjbc.jbc)});
      if (!contour) {
        const std::size_t np = std::size_t(ixm) * iym * izm;
        if (dxyz.size() < np) dxyz.resize(np);
        cxtoxyz(map, dxyz.data(), ixm, iym, izm);
        float box[6];
        std::int32_t npix[3];
        setltcnst(box);
        setnpix(npix, ixm, iym, izm);
        fourier::dxyzascout(dxyz.data(), npix, box, records::cfilename.flnm[3]);
      } else {
        float wx = 0, wy = 0;
        auto& b = records::cabxy;
        rdpltmap2(b.ax, b.bx, b.coscx, wx, wy);
        const std::size_t np = std::size_t(ixm + 1) * (iym + 1);
        if (dxy.size() < np) dxy.resize(np);
        cxtoxy(map, dxy.data(), ixm, iym);
        map01(hmin, div, lf, nlev, dxy.data(), ixm, iym);
        textio::wfree({item("jbc4 in drwmap"), item(records::cjbc.jbc)});
        const auto& nm = records::name;
        plot::symbol(wx, wy, nm.ws, nm.wtitle, nm.angl, control::istrln(nm.wtitle));
        figsheet(dxy.data(), ixm, iym, s, hmin, div, lf);
      }
    }
    plot::plote("end of plot");
  }
  // Text blocks draw no section: the figure of the map instead.
  if (!contour) figdefault(map, figprefix());
}

}  // namespace ssmem::drawing
