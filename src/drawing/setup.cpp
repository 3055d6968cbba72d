// The drawing block of the control input: drawn axes and window, lengths
// from the lattice, magnification, title, and the page transform.
#include <cmath>
#include <cstdint>

#include "control/reader.h"
#include "drawing/drawing.h"
#include "numeric/numeric.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/drawing.h"
#include "textio/textio.h"

namespace ssmem::drawing {

namespace {
using records::cabtxy;
using records::cabxy;
using records::cdivxy;
using textio::item;
}  // namespace

void rdaxbx() {
  auto& w = cabtxy;
  auto& d = cdivxy;
  control::freadr("ax=", 1, cabxy.ax, 1);
  control::freadr("bx=", 1, cabxy.bx, 0);
  control::freadr("coscx=", 1, cabxy.coscx, 0);
  textio::wfree({item("ax,bx,coscx="), item(cabxy.ax), item(cabxy.bx), item(cabxy.coscx)});
  control::freadr("xmin=", 1, w.xmin, 1);
  control::freadr("xmax=", 1, w.xmax, 0);
  control::freadr("ymin=", 1, w.ymin, 0);
  control::freadr("ymax=", 1, w.ymax, 0);
  control::freadr("hscl=", 1, d.hscl, 0);
  control::freadr("xdiv=", 1, d.xdiv, 0);
  control::freadr("ydiv=", 1, d.ydiv, 0);
  textio::wfmt("(7(a,f8.2))", {item("xmin="), item(w.xmin), item(" xmax="), item(w.xmax),
                               item(" ymin="), item(w.ymin), item(" ymax="), item(w.ymax),
                               item(" hscl="), item(d.hscl), item(" xdiv="), item(d.xdiv),
                               item(" ydiv="), item(d.ydiv)});
  d.zdiv = 1;
  if (cabxy.ax == 0 && cabxy.bx == 0) setaxbx();
}

void rdaxbxcx() {
  auto& w = cabtxy;
  auto& d = cdivxy;
  auto& b = cabxy;
  control::freadr("ax=", 1, b.ax, 1);
  control::freadr("bx=", 1, b.bx, 0);
  control::freadr("cx=", 1, b.cx, 0);
  control::freadr("cosax=", 1, b.cosax, 0);
  control::freadr("cosbx=", 1, b.cosbx, 0);
  control::freadr("coscx=", 1, b.coscx, 0);
  textio::wfree({item("ax,bx,cx,cosax,cosbx,coscx="), item(b.ax), item(b.bx), item(b.cx),
                 item(b.cosax), item(b.cosbx), item(b.coscx)});
  control::freadr("xmin=", 1, w.xmin, 1);
  control::freadr("xmax=", 1, w.xmax, 0);
  control::freadr("ymin=", 1, w.ymin, 0);
  control::freadr("ymax=", 1, w.ymax, 0);
  control::freadr("zmin=", 1, w.zmin, 0);
  control::freadr("zmax=", 1, w.zmax, 0);
  control::freadr("hscl=", 1, d.hscl, 0);
  control::freadr("xdiv=", 1, d.xdiv, 0);
  control::freadr("ydiv=", 1, d.ydiv, 0);
  control::freadr("zdiv=", 1, d.zdiv, 0);
  textio::wfmt("(6(a,f8.2))", {item("xmin="), item(w.xmin), item(" xmax="), item(w.xmax),
                               item(" ymin="), item(w.ymin), item(" ymax="), item(w.ymax),
                               item(" zmin="), item(w.zmin), item(" zmax="), item(w.zmax)});
  textio::wfmt("(4(a,f8.2))", {item(" hscl="), item(d.hscl), item(" xdiv="), item(d.xdiv),
                               item(" ydiv="), item(d.ydiv), item(" zdiv="), item(d.zdiv)});
}

void setaxbx() {
  const float* g = records::mtrtns.m[2];  // direct metric of subsystem 1
  auto G = [g](int i, int j) { return g[(i - 1) + 3 * (j - 1)]; };
  // Single precision, like every lattice quantity the run lists.
  const float a = std::sqrt(G(1, 1));
  const float b = std::sqrt(G(2, 2));
  const float c = std::sqrt(G(3, 3));
  const float cosa = G(2, 3) / (b * c);
  const float cosb = G(1, 3) / (c * a);
  const float cosg = G(1, 2) / (a * b);
  const float* q = records::kwave.k;  // first wave vector of subsystem 1
  const int* iax = records::cjbc.iax;
  auto length = [&](int axis, float keep) {
    switch (axis) {
      case 1: return a;
      case 2: return b;
      case 3: return c;
      case 4: return 5.0f;  // the internal axis
      default: return keep;
    }
  };
  cabxy.ax = length(iax[0], cabxy.ax);
  cabxy.bx = length(iax[1], cabxy.bx);
  const int lo = std::min(iax[0], iax[1]), hi = std::max(iax[0], iax[1]);
  if (lo == 1 && hi == 2) cabxy.coscx = cosg;
  else if (lo == 2 && hi == 3) cabxy.coscx = cosa;
  else if (lo == 1 && hi == 3) cabxy.coscx = cosb;
  else if (lo == 1 && hi == 4) cabxy.coscx = -5.0f * q[0] / a;
  else if (lo == 2 && hi == 4) cabxy.coscx = -5.0f * q[1] / b;
  else if (lo == 3 && hi == 4) cabxy.coscx = -5.0f * q[2] / c;
}

void rdpltmap2(float& ax, float& bx, float& coscx, float& wx, float& wy) {
  auto& p = records::cplt;
  auto& nm = records::name;
  float amagx = 0, amagy = 0;
  control::freadr("amagx=", 1, amagx, 1);
  control::freadr("amagy=", 1, amagy, 0);
  control::freadr("shftxb=", 1, p.shftxb, 0);
  control::freadr("shftyb=", 1, p.shftyb, 0);
  control::freadr("shftxa=", 1, p.shftxa, 0);
  control::freadr("shftya=", 1, p.shftya, 0);
  if (amagx == 0) amagx = 1;
  if (amagy == 0) amagy = 1;
  setamg(amagx, amagy);
  textio::wfmt("(1x,a,f12.6,5(2x,a,f12.6))",
               {item("amagx="), item(amagx), item("amagy="), item(amagy), item("shftxb="),
                item(p.shftxb), item("shftyb="), item(p.shftyb), item("shftxa="), item(p.shftxa),
                item("shftya="), item(p.shftya)});
  control::freadi("iwtitl=", 1, nm.iwtitl, 1);
  control::freadr("wx=", 1, wx, 0);
  control::freadr("wy=", 1, wy, 0);
  control::freadr("ws=", 1, nm.ws, 0);
  control::freadr("angl=", 1, nm.angl, 0);
  textio::wfmt("(1x,a,i1,4(2x,a,f10.5))", {item("iwtitl="), item(nm.iwtitl), item("wx="), item(wx),
                                          item("wy="), item(wy), item("ws="), item(nm.ws),
                                          item("angl="), item(nm.angl)});
  std::string title(80, ' ');
  control::freadc("wtitle=", 1, title, 1);
  title.resize(80, ' ');
  nm.wtitle = title;
  setxyt(ax, bx, coscx, 0);
}

void setamg(float amagx, float amagy) {
  cabxy.amagx = amagx;
  cabxy.amagy = amagy;
}

void getamg(float& amagx, float& amagy) {
  amagx = cabxy.amagx;
  amagy = cabxy.amagy;
}

void setxyt(float a, float b, float cosg, int irl) {
  cabxy.ax = a * cabxy.amagx;
  cabxy.bx = b * cabxy.amagy;
  cabxy.coscx = cosg;
  records::cirl = irl;
}

int getirl() { return records::cirl; }

void abtoxy(float* x, float* y, int n) {
  const float ax = cabxy.ax, bx = cabxy.bx, cs = cabxy.coscx;
  const float s = std::sqrt(1 - cs * cs);
  const bool mirror = records::cirl == 1;
  for (int i = 0; i < n; ++i) {
    const float xi = x[i], yi = y[i];
    x[i] = xi * ax + yi * bx * cs;
    y[i] = yi * bx * s;
    if (mirror) y[i] = -y[i];
  }
}

void setltcnst(float* box) {
  box[0] = cabxy.ax;
  box[1] = cabxy.bx;
  box[2] = cabxy.cx;
  box[3] = numeric::todeg(float(std::acos(double(cabxy.cosax))));
  box[4] = numeric::todeg(float(std::acos(double(cabxy.cosbx))));
  box[5] = numeric::todeg(float(std::acos(double(cabxy.coscx))));
}

void setnpix(std::int32_t* npix, int ixm, int iym, int izm) {
  npix[0] = ixm;
  npix[1] = iym;
  npix[2] = izm;
}

void setsmt(int ismth) { records::csmth.n = ismth; }

int npoints(float vmin, float vmax, float div) {
  // In double, so that 1/0.05 gives 20 and not 19.
  const double q = (double(vmax) - double(vmin)) / double(div) + 0.001;
  if (!(q < 2147483647.0)) return 2147483647;
  if (q <= -2147483648.0) return -2147483647 - 1;
  return int(q);
}

}  // namespace ssmem::drawing
