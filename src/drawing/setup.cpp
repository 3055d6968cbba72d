// The drawing block of the control input: drawn axes and window, lengths
// from the lattice, magnification, title, and the page transform.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "control/reader.h"
#include "crystal/lattice.h"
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

// One control-input line of real-valued keywords, in this order, the first
// on a new line.
struct Real {
  // Keyword as written in the control input; v points at the record field that receives its value.
  std::string_view key;
  float* v;
};
// Only the first keyword is read with flag 1, so it starts a new control-input line; the rest get
// 0 and follow on that line. An empty list reads nothing.
void readreals(std::initializer_list<Real> line) {
  int f = 1;
  for (const Real& r : line) {
    control::freadr(r.key, 1, *r.v, f);
    f = 0;
  }
}
}  // namespace

// Reads the page lengths and the angle of a contour section, then its window, scale and steps.
// zmin and zmax are not read here and keep their values from earlier.
void rdaxbx() {
  auto& w = cabtxy;
  auto& d = cdivxy;
  auto& b = cabxy;
  readreals({{"ax=", &b.ax}, {"bx=", &b.bx}, {"coscx=", &b.coscx}});
  textio::wfree({item("ax,bx,coscx="), item(b.ax), item(b.bx), item(b.coscx)});
  readreals({{"xmin=", &w.xmin}, {"xmax=", &w.xmax}, {"ymin=", &w.ymin}, {"ymax=", &w.ymax},
             {"hscl=", &d.hscl}, {"xdiv=", &d.xdiv}, {"ydiv=", &d.ydiv}});
  textio::wfmt("(7(a,f8.2))", {item("xmin="), item(w.xmin), item(" xmax="), item(w.xmax),
                               item(" ymin="), item(w.ymin), item(" ymax="), item(w.ymax),
                               item(" hscl="), item(d.hscl), item(" xdiv="), item(d.xdiv),
                               item(" ydiv="), item(d.ydiv)});
  // A section reads no third step, but sectionsetup requires all three steps to be positive.
  // Setting zdiv to 1 lets the check pass, and ptcount then counts the z points from whatever zmin
  // and zmax hold.
  d.zdiv = 1;
  // When both lengths are left at zero, they and coscx are taken from the lattice along the drawn
  // axes iax(1) and iax(2).
  if (cabxy.ax == 0 && cabxy.bx == 0) setaxbx();
}

void rdaxbxcx() {
  auto& w = cabtxy;
  auto& d = cdivxy;
  auto& b = cabxy;
  readreals({{"ax=", &b.ax}, {"bx=", &b.bx}, {"cx=", &b.cx}, {"cosax=", &b.cosax},
             {"cosbx=", &b.cosbx}, {"coscx=", &b.coscx}});
  textio::wfree({item("ax,bx,cx,cosax,cosbx,coscx="), item(b.ax), item(b.bx), item(b.cx),
                 item(b.cosax), item(b.cosbx), item(b.coscx)});
  readreals({{"xmin=", &w.xmin}, {"xmax=", &w.xmax}, {"ymin=", &w.ymin}, {"ymax=", &w.ymax},
             {"zmin=", &w.zmin}, {"zmax=", &w.zmax}, {"hscl=", &d.hscl}, {"xdiv=", &d.xdiv},
             {"ydiv=", &d.ydiv}, {"zdiv=", &d.zdiv}});
  textio::wfmt("(6(a,f8.2))", {item("xmin="), item(w.xmin), item(" xmax="), item(w.xmax),
                               item(" ymin="), item(w.ymin), item(" ymax="), item(w.ymax),
                               item(" zmin="), item(w.zmin), item(" zmax="), item(w.zmax)});
  textio::wfmt("(4(a,f8.2))", {item(" hscl="), item(d.hscl), item(" xdiv="), item(d.xdiv),
                               item(" ydiv="), item(d.ydiv), item(" zdiv="), item(d.zdiv)});
}

// Axes 1 to 3 get the cell lengths and axis 4 gets the fixed length 5. Any other axis keeps the
// value passed in. coscx changes only for the six unordered pairs listed; equal axes, or a pair
// involving axis 5 or 6, keep it.
void latticeaxes(int i1, int i2, float& ax, float& bx, float& coscx) {
  const float a = crystal::celllen(1);
  const float b = crystal::celllen(2);
  const float c = crystal::celllen(3);
  const float cosa = crystal::cellcos(2, 3);
  const float cosb = crystal::cellcos(1, 3);
  const float cosg = crystal::cellcos(1, 2);
  const float* q = records::kwave.k;  // first wave vector of subsystem 1
  auto length = [&](int axis, float keep) {
    switch (axis) {
      case 1: return a;
      case 2: return b;
      case 3: return c;
      case 4: return 5.0f;  // the internal axis
      default: return keep;
    }
  };
  ax = length(i1, ax);
  bx = length(i2, bx);
  // The pair is taken without order, so (2,1) gives cos gamma like (1,2). For (4,1) with q[0] =
  // 0.1 and a = 5, coscx = -5*0.1/5 = -0.1.
  const int lo = std::min(i1, i2), hi = std::max(i1, i2);
  if (lo == 1 && hi == 2) coscx = cosg;
  else if (lo == 2 && hi == 3) coscx = cosa;
  else if (lo == 1 && hi == 3) coscx = cosb;
  else if (lo == 1 && hi == 4) coscx = -5.0f * q[0] / a;
  else if (lo == 2 && hi == 4) coscx = -5.0f * q[1] / b;
  else if (lo == 3 && hi == 4) coscx = -5.0f * q[2] / c;
}

void setaxbx() {
  const int* iax = records::cjbc.iax;
  latticeaxes(iax[0], iax[1], cabxy.ax, cabxy.bx, cabxy.coscx);
}

void rdpltmap2(float& ax, float& bx, float& coscx, float& wx, float& wy) {
  auto& p = records::cplt;
  auto& nm = records::name;
  float amagx = 0, amagy = 0;
  readreals({{"amagx=", &amagx}, {"amagy=", &amagy}, {"shftxb=", &p.shftxb},
             {"shftyb=", &p.shftyb}, {"shftxa=", &p.shftxa}, {"shftya=", &p.shftya}});
  // A magnification of zero stands for 1, so that a missing value does not shrink the page lengths
  // to zero.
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
  // Pads a shorter title with blanks or cuts a longer one, so wtitle always holds exactly 80
  // columns.
  title.resize(80, ' ');
  nm.wtitle = title;
  // ax and bx are multiplied by the magnifications that setamg stored just above, so setamg must
  // run first. irl is reset to 0, which turns off the mirror in abtoxy.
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

// irl = 1 makes abtoxy negate y; any other value leaves it unchanged.
void setxyt(float a, float b, float cosg, int irl) {
  cabxy.ax = a * cabxy.amagx;
  cabxy.bx = b * cabxy.amagy;
  cabxy.coscx = cosg;
  records::cirl = irl;
}

int getirl() { return records::cirl; }

// Maps points on oblique axes to page coordinates in place. With ax = 2, bx = 3 and coscx = 0.5,
// the point (1,1) becomes x = 2 + 1.5 = 3.5 and y = 3*0.866 = 2.598.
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

// Fills a,b,c and then the three angles in degrees, each taken from the stored cosines, for the
// header of the text grid.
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

// Counts the whole steps of size div that fit in the range, with a tolerance of 0.001 of a step.
// For 0 to 1 in steps of 0.3 the quotient is 3.334, giving 3 steps, so the last point falls short
// of vmax.
int npoints(float vmin, float vmax, float div) {
  // In double, so that 1/0.05 gives 20 and not 19.
  const double q = (double(vmax) - double(vmin)) / double(div) + 0.001;
  // A quotient that is too large, or NaN, gives the largest int rather than an overflowing
  // conversion.
  if (!(q < 2147483647.0)) return 2147483647;
  if (q <= -2147483648.0) return -2147483647 - 1;
  return int(q);
}

}  // namespace ssmem::drawing
