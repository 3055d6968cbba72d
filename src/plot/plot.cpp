// PostScript plot library. Every line of a plot file goes through psout,
// apart from the prolog copy; every real number through pack1.
#include "plot/plot.h"
#include "plot/prolog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "control/outputs.h"
#include "control/reader.h"
#include "control/run.h"
#include "records/plot.h"
#include "textio/textio.h"

namespace ssmem::plot {

using records::calcmp;
using records::ccol;
using records::cfill;
using records::cwndv;
using records::cwndw;
using records::plot2;
using records::psfile;

namespace {

bool isps() { return calcmp.ldev == 1 || calcmp.ldev == 2; }

// Number text of a real, as written to the plot file.
std::string num(float v) {
  std::string text;
  std::int32_t n = 0;
  pack1(v, text, n);
  return text;
}

// Integer right-justified in w columns, asterisks when too wide.
std::string iw(std::int32_t v, int w) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) > w) return std::string(w, '*');
  return std::string(w - s.size(), ' ') + s;
}

void out(const std::string& text) { psout(text, static_cast<std::int32_t>(text.size())); }

}  // namespace

// --- Device and page -------------------------------------------------------

void setnfil(std::int32_t n) { records::cnfil.nfil = n; }

void psopen() {
  std::int32_t nfil = records::cnfil.nfil;
  if (nfil < 1) {
    control::quit("number of plot files must be positive, nfil= " + std::to_string(nfil));
  }
  std::int32_t k = (records::cnopen.nopen - 1) % nfil + 1;
  if (k < 1) k += nfil;  // cnopen 0 (psopen called directly)
  std::string name = "calcomp" + std::to_string(k) + ".ps";
  psclose();
  records::cpathn.pathn = name;
  // Written as a part file, renamed when the sheet ends: a second run in the
  // same folder replaces a whole sheet, never mixes its lines into it.
  psfile.open(control::openpart(name), std::ios::out | std::ios::trunc);
  if (!psfile) {
    psfile.clear();
    control::droppart(name);
    control::cantopen(name);
  }
  gprimv();
}

void gprimv() {
  const std::string path = prologpath();
  // A directory opens but reads as empty: the sheets would lack the prolog.
  std::error_code ec;
  const bool dir = std::filesystem::is_directory(path, ec);
  // A pipe would block the run at the open: refused as an input file is.
  if (!dir) control::refusenofile(path);
  std::ifstream in;
  if (!dir) in.open(path);
  if (!in.is_open()) {
    const std::string why = dir ? "a directory" : control::openreason(path);
    std::string shown = path;
    if (shown.size() < 50) shown.resize(50, ' ');
    textio::wfree({textio::item("can not open "), textio::item(shown)});
    // A sheet without its prolog draws nothing: a failed run, not a normal end.
    control::stop(control::Exit::cantopen, "can't open the prolog " + path +
                                               (why.empty() ? "" : ": " + why) +
                                               " (CLCMPPATH names its directory)");
  }
  std::string rec;
  for (;;) {
    const textio::LineRead got = textio::readline(in, rec);
    if (got == textio::LineRead::end) break;
    if (got == textio::LineRead::toolong) {
      const std::string why = "prolog " + path + " holds a line longer than " +
                              std::to_string(textio::maxline) + " characters";
      textio::wfree({textio::item(why)});
      control::stop(control::Exit::refused, why);
    }
    if (rec.size() > 256) rec.resize(256);
    std::size_t l = rec.find_last_not_of(' ');
    l = (l == std::string::npos) ? 0 : l + 1;
    if (l < 256) {
      rec.resize(l);
      rec += ' ';
    }
    if (psfile.is_open()) psfile << rec << '\n';
  }
}

void psclose() {
  if (!psfile.is_open()) return;
  psfile.close();
  // A sheet cut short on a full disk is lost, not a finished plot.
  const bool lost = !psfile;
  psfile.clear();
  if (lost) {
    control::droppart(records::cpathn.pathn);
    control::cantwrite(records::cpathn.pathn);
  }
  control::commitpart(records::cpathn.pathn);
}

void plote(std::string_view) {
  if (!isps()) return;
  out("showpage ");
  psclose();
}

void psquit(std::string_view msg) {
  textio::wfree({textio::item(msg)});
  plote(msg);
  control::stop(control::Exit::refused, msg);
}

void window(float wx0, float wy0, float wx1, float wy1) {
  cwndw = {wx0, wy0, wx1, wy1};
  if (!isps()) return;
  out("cmtx setmatrix initclip");
}

void viewpt(float vx0, float vy0, float vx1, float vy1) {
  cwndv = {vx0, vy0, vx1, vy1};
  if (!isps()) return;
  const auto w = cwndw;
  float sx = (vx1 - vx0) / (w.wx1 - w.wx0);
  float sy = (vy1 - vy0) / (w.wy1 - w.wy0);
  out("29.7 29.7 scale " + num(vx0) + " " + num(vy0) + " translate " + num(sx) + " " + num(sy) +
      " scale " + num(-w.wx0) + " " + num(-w.wy0) + " translate ");
  cliparea(w.wx0, w.wy0, w.wx1, w.wy1);
  out("clip ");
  out("% view " + num(vx0) + " " + num(vy0) + " " + num(vx1) + " " + num(vy1));
}

void cliparea(float x0, float y0, float x1, float y1) {
  out(num(x0) + " " + num(y0) + " " + num(x1) + " " + num(y1) + "  cliparea ");
}

void psout(std::string_view text, std::int32_t n) {
  // Nothing goes out while the device is refused, even to a sheet left open.
  if (n <= 0 || !isps() || !psfile.is_open()) return;
  std::string s(text.substr(0, std::min<std::size_t>(n, text.size())));
  if (s.size() < static_cast<std::size_t>(n)) s.resize(n, ' ');
  std::size_t l = s.find_last_not_of(' ');
  l = (l == std::string::npos) ? 0 : l + 1;
  if (l < s.size()) s.resize(l + 1);  // trailing blanks become one
  // Long lines go out in pieces of 255 without breaks; a length that is an
  // exact multiple of 255 (beyond one piece) leaves the line open.
  psfile << s;
  if (s.size() <= 255 || s.size() % 255 != 0) psfile << '\n';
}

void pack1(float value, std::string& text, std::int32_t& n) {
  // f8.3 field. The float times 1000 is exact in double, so rounding it to
  // the nearest integer (ties to even) gives the correctly rounded field.
  char field[9] = "********";
  double t = static_cast<double>(value) * 1000.0;
  if (std::isfinite(t)) {
    double r = std::nearbyint(t);
    if (std::fabs(r) < 1e9) {
      long long m = static_cast<long long>(r);
      bool neg = m < 0;
      long long a = neg ? -m : m;
      char buf[32];
      std::snprintf(buf, sizeof buf, "%s%lld.%03lld", neg ? "-" : "", a / 1000, a % 1000);
      std::size_t len = std::char_traits<char>::length(buf);
      if (len <= 8) {
        std::fill(field, field + 8 - len, ' ');
        std::copy(buf, buf + len, field + 8 - len);
      }
    }
  }
  pack2(std::string_view(field, 8), text, n);
}

bool numtext(float value) {
  std::string text;
  std::int32_t n = 0;
  pack1(value, text, n);
  return text.find('*') == std::string::npos;
}

void pack2(std::string_view field, std::string& text, std::int32_t& n) {
  std::string f(field.substr(0, std::min<std::size_t>(8, field.size())));
  f.resize(8, ' ');
  if (f == "   0.000" || f == "    .000") {
    text = "0";
    n = 1;
    return;
  }
  int i0 = 5;
  for (int i = 1; i <= 4; ++i) {
    if (f[i - 1] != ' ' && f[i - 1] != '0') {
      i0 = i;
      break;
    }
  }
  int i1;
  if (f.compare(5, 3, "000") == 0)
    i1 = 4;
  else if (f[6] == '0' && f[7] == '0')
    i1 = 6;
  else if (f[7] == '0')
    i1 = 7;
  else
    i1 = 8;
  text = (i1 >= i0) ? f.substr(i0 - 1, i1 - i0 + 1) : std::string();
  n = static_cast<std::int32_t>(text.size());
}

std::int32_t jstrln(std::string_view text, std::int32_t len) {
  std::int32_t m = std::min<std::int32_t>(len, static_cast<std::int32_t>(text.size()));
  for (std::int32_t i = m; i >= 1; --i)
    if (text[i - 1] != ' ') return i;
  return 0;
}

void strcpy(std::string& dst, std::string_view src, std::int32_t i, std::int32_t j,
            std::int32_t n) {
  if (n <= 0 || i < 1 || j < 1) return;
  if (dst.size() < static_cast<std::size_t>(i - 1 + n)) dst.resize(i - 1 + n, ' ');
  for (std::int32_t k = 0; k < n; ++k) {
    std::size_t s = static_cast<std::size_t>(j - 1 + k);
    dst[i - 1 + k] = s < src.size() ? src[s] : ' ';
  }
}

// --- Drawing primitives ----------------------------------------------------

void thickl(float x, float y) {
  out(num(plot2.x) + " " + num(plot2.y) + " " + num(x) + " " + num(y) + " plt");
}

void line(const float* x, const float* y, std::int32_t n, std::int32_t, std::int32_t lintyp,
          std::int32_t inteq) {
  out("newpath ");
  if (n <= 0) return;
  const float x0 = x[n], dx = x[n + 1], y0 = y[n], dy = y[n + 1];
  auto end = [&](std::int32_t count) {
    return iw(count, 2) + " " + iw(lintyp, 2) + " " + iw(std::abs(inteq), 1) + " line ";
  };
  std::string batch;
  std::string point;
  for (std::int32_t i = 1; i <= n; ++i) {
    float px = (x[i - 1] - x0) / dx;
    float py = (y[i - 1] - y0) / dy;
    point = num(px) + " " + num(py) + " ";
    batch += point;
    if (i % 50 == 0) {
      batch += end(i == 50 ? 50 : 51);
      out(batch);
      out("stroke ");
      out("newpath ");
      batch = point;  // the next batch joins at this point
    }
  }
  if (n % 50 != 0) {
    batch += end(n < 50 ? n : n % 50 + 1);
    out(batch);
    out("stroke ");
  }
}

void newpen(std::int32_t ipen) {
  // A width that reached no file is not remembered, or the next sheet would
  // skip it and stroke with the interpreter's default width.
  if (!isps()) return;
  float w = ipen == 0 ? 0.02f : static_cast<float>(ipen) / 100.0f;
  if (ipen == records::cpen.ipen) return;
  out(num(w) + " setlinewidth ");
  records::cpen.ipen = ipen;
}

void circle(float a1, float a2, float r, const float* c, std::int32_t) {
  if (!isps()) return;
  out("newpath ");
  out(num(c[0]) + " " + num(c[1]) + " " + num(r) + " " + num(a1) + " " + num(a2) + " arc ");
  out(cfill.fill > 0 ? "fill " : "stroke ");
}

void fillarea(std::int32_t mode) { cfill.fill = mode; }

void setcol(std::int32_t icol) { fillcolor(icol); }

namespace {

void colour(std::int32_t icol, bool fill) {
  if (!isps()) return;
  if (icol == (fill ? ccol.fill : ccol.line)) return;
  float h = 0, s = 0, b = 0;
  if (icol <= 9) {
    b = static_cast<float>(icol) / 10.0f;
  } else if (icol == 10) {
    b = 1;
  } else {
    float k = static_cast<float>(icol / 10) / 18.0f;
    float v = static_cast<float>(icol % 10) / 10.0f;
    if (fill) {
      if (k <= 6) {
        float t = k + 0.6111111f;
        h = t - std::trunc(t);
      } else {
        h = k - 0.3888889f;
      }
      s = v <= 0.5f ? 1.0f : 2.0f * (1.0f - v);
      b = std::min(2.0f * v, 1.0f);
    } else {
      h = k <= 6 ? k + 0.6666667f : k - 0.33333334f;
      s = 1;
      b = v;
    }
  }
  if (calcmp.ldev == 1)
    out(num(b) + " setgray ");
  else
    out(num(h) + " " + num(s) + " " + num(b) + " sethsbcolor ");
  ccol.fill = icol;
  ccol.line = icol;
}

}  // namespace

void fillcolor(std::int32_t icol) { colour(icol, true); }
void linecolor(std::int32_t icol) { colour(icol, false); }

// --- Text ------------------------------------------------------------------

void setfont(std::string_view name) {
  records::csymbl.flag = 0;
  if (!isps()) return;
  out(std::string(name) + " findfont setfont");
}

void rplprn(std::string& text, std::int32_t& nchar) {
  if (nchar > 256) psquit("text is too long in rplprn");
  std::string esc;
  for (std::int32_t i = 0; i < nchar; ++i) {
    char c = static_cast<std::size_t>(i) < text.size() ? text[i] : ' ';
    // A backslash is escaped too, so that no label can end the string early.
    if (c == '(' || c == ')' || c == '\\') esc += '\\';
    esc += c;
  }
  if (esc.size() > 256) psquit("text is too long in rplprn");
  text = esc;
  nchar = static_cast<std::int32_t>(esc.size());
}

void symbol(float x, float y, float h, std::string_view text, float angle,
            std::int32_t nchar) {
  std::string esc(text);
  std::int32_t n = nchar;
  rplprn(esc, n);
  if (n <= 0) return;
  auto& st = records::csymbl;
  float f;
  if (st.flag != 0) {
    f = h / st.h;
  } else {
    f = 1.66f * h;
    st.flag = 1;
  }
  // Written whole even beyond 100 characters: a cut line would leave the
  // string open.
  out(num(x) + " " + num(y) + " " + num(f) + " " + num(angle) + " (" + esc.substr(0, n) +
      ") textout ");
  st.h = h;
}

// --- Sheets and pen movement -----------------------------------------------

void plots(float x, float y, std::int32_t ldev) {
  calcmp.ldev = ldev;
  plot2.x = 0;
  plot2.y = 0;
  if (!isps()) {
    textio::wfree({textio::item("ldev="), textio::item(ldev), textio::item(" not allowd")});
    return;
  }
  records::cnopen.nopen += 1;
  psopen();
  fillarea(0);
  out("%*****begin program*****");
  out(" 1 cm 1 cm scale ");
  out("/cmtx matrix currentmatrix def");
  plot2.factor = 1;
  window(0, 0, 21.1f, 29.7f);
  viewpt(0, 0, 21.1f / 29.7f, 1);
  out("clippath 1 setgray fill");
  out(" 0 setgray ");
  setfont("/Courier-Bold");
  newpen(0);
  setcol(0);
  plot(x, y, -3);
}

void plot(float x, float y, std::int32_t ipen) {
  switch (ipen) {
    case 2:
      thickl(x, y);
      plot2.x = x;
      plot2.y = y;
      return;
    case 3:
      plot2.x = x;
      plot2.y = y;
      return;
    case -2:
      thickl(x, y);
      offset(x, y);
      plot2.x = 0;
      plot2.y = 0;
      return;
    case -3:
      offset(x, y);
      plot2.x = 0;
      plot2.y = 0;
      return;
    default:
      if (ipen > 31) {
        plote(" ");
        plots(0, 0, calcmp.ldev);
      }
  }
}

void offset(float x, float y) {
  const auto w = cwndw;
  window(w.wx0 - x, w.wy0 - y, w.wx1 - x, w.wy1 - y);
  const auto v = cwndv;
  viewpt(v.vx0, v.vy0, v.vx1, v.vy1);
}

void currps(float x, float y) {
  plot2.x = x;
  plot2.y = y;
}

}  // namespace ssmem::plot
