// "ssmem init": from a CIF reflection file to a control input that runs as
// it stands. Every item is taken from the file or refused; nothing is
// guessed. The input is tried once in this process (the listing thrown
// away) before it is written: it passes the program's own checks, and a MEM
// input gets the step the program itself advises for the data.
#include "driver/init.h"

#include <gemmi/elem.hpp>
#include <gemmi/symmetry.hpp>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <sstream>
#include <vector>

#include "control/mapkind.h"
#include "control/notes.h"
#include "control/stop.h"
#include "driver/driver.h"
#include "fourier/cifinfo.h"
#include "fourier/gridfit.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/drawing.h"
#include "records/driver.h"
#include "records/fourier.h"
#include "records/mem.h"
#include "records/plot.h"
#include "textio/textio.h"

namespace ssmem::driver {

namespace {

namespace fs = std::filesystem;

// Translations in units of 1/kDen: every crystallographic fraction (and
// fifths, eighths, ninths of superspace groups) is whole in them.
constexpr long kDen = 720;

// Refused carries a message and an exit status out of the helpers: runinit prints it and returns
// the status, and arrayinput turns it into a control::Stop with the same status. The status is 2
// by default and 1 where a file or folder name is at fault.
struct Refused {
  std::string message;
  int status = 2;
};
[[noreturn]] void refuse(const std::string& m, int status = 2) { throw Refused{m, status}; }

// A run of digits with at most one decimal point at s[p..): its value, and p
// past it; false when there is no such number there.
bool readnumber(const std::string& s, std::size_t& p, double& v) {
  // q scans ahead while p stays put, so p moves only on success. In "12.5x" the run is "12.5", v
  // becomes 12.5 and p lands on the x. A lone "." (no digit) or "1.2.3" (two points) is refused.
  std::size_t q = p;
  int digits = 0, points = 0;
  for (; q < s.size(); ++q) {
    if (std::isdigit(static_cast<unsigned char>(s[q]))) ++digits;
    else if (s[q] == '.') ++points;
    else break;
  }
  if (digits == 0 || points > 1) return false;
  // strtod sees exactly the scanned run, which the checks above leave as a plain decimal.
  v = std::strtod(s.substr(p, q - p).c_str(), nullptr);
  p = q;
  return true;
}

// printf-style formatting of one double into a local buffer; snprintf cuts any text longer than 63
// characters.
std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// ---- operators --------------------------------------------------------------

struct Op {
  // Row i of r holds the integer coefficients of component i. Entries beyond the n components in
  // use stay zero, so comparisons over n axes ignore them.
  int r[6][6] = {};
  long t[6] = {};  // in 1/kDen, 0 <= t < kDen
};

// Wraps any translation into [0, kDen). For example -360 becomes 360 and 1080 becomes 360, so
// -1/2, 3/2 and 1/2 all compare equal.
long modden(long t) { return ((t % kDen) + kDen) % kDen; }

// Compares only the top-left n by n block. With sign -1 it tests whether a is the negation of b,
// which is how the centre of inversion is found.
bool samerot(const Op& a, const Op& b, int n, int sign = 1) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (a.r[i][j] != sign * b.r[i][j]) return false;
  return true;
}

// One operator text of n components: coordinate letters x y z t u v or
// x1..x6, integer coefficients, constants as fractions or decimals.
Op parseop(const std::string& text, int n) {
  Op op;
  // Commas split the components, and blanks, tabs and both kinds of quote are dropped, so "'-x,
  // y+1/2'" reads the same as -x,y+1/2.
  std::vector<std::string> comp(1);
  for (char c : text) {
    if (c == ',') comp.emplace_back();
    else if (c != ' ' && c != '\'' && c != '"' && c != '\t') comp.back() += c;
  }
  const std::string bad = "the operator \"" + text + "\"";
  if (int(comp.size()) != n)
    refuse(bad + " has " + std::to_string(comp.size()) + " components, not " + std::to_string(n));
  for (int i = 0; i < n; ++i) {
    const std::string& s = comp[std::size_t(i)];
    double tr = 0.0;
    std::size_t p = 0;
    if (s.empty()) refuse(bad + " has an empty component");
    // Each pass reads one term: an optional sign, an optional number or fraction, an optional '*',
    // then an optional axis letter. "-2x+1/2" gives r[i][0] -= 2 from the first term and tr += 0.5
    // from the second.
    while (p < s.size()) {
      int sign = 1;
      if (s[p] == '+' || s[p] == '-') sign = s[p++] == '-' ? -1 : 1;
      double num = 1.0;
      const bool hasnum = p < s.size() && (std::isdigit(static_cast<unsigned char>(s[p])) || s[p] == '.');
      if (hasnum && !readnumber(s, p, num)) refuse(bad + " holds a number that cannot be read");
      if (p < s.size() && s[p] == '/') {
        double den = 0.0;
        ++p;
        // A fraction needs a numerator and a non-zero denominator, so "/2" and "1/0" are refused.
        if (!hasnum || !readnumber(s, p, den) || den == 0.0)
          refuse(bad + " holds a fraction that cannot be read");
        num /= den;
      }
      if (p < s.size() && s[p] == '*') ++p;
      if (p < s.size() && std::isalpha(static_cast<unsigned char>(s[p]))) {
        const char l = char(std::tolower(static_cast<unsigned char>(s[p++])));
        int axis = -1;
        // "x" followed by a digit is the x1..x6 form, so "x4" is axis 3. A bare letter goes to the
        // table, where t, u and v are axes 4 to 6.
        if (l == 'x' && p < s.size() && std::isdigit(static_cast<unsigned char>(s[p])))
          axis = s[p++] - '1';
        else if (const char* f = std::strchr("xyztuv", l); f && l)
          axis = int(f - "xyztuv");
        // Coefficients must be whole and the axis must exist in n dimensions: "1/2x" is refused,
        // and so is "t" in 3 dimensions.
        if (axis < 0 || axis >= n || num != std::floor(num))
          refuse(bad + " names an axis or a coefficient outside " + std::to_string(n) +
                 " dimensions");
        op.r[i][axis] += sign * int(num);
      } else if (hasnum) {
        tr += sign * num;
      } else {
        refuse(bad + " holds a character that is not part of an operator");
      }
    }
    // The tolerance of 0.1 of a unit lets a rounded decimal such as 0.3333 (239.98 units) pass as
    // 1/3 (240 units), while 0.33 (237.6 units) is refused.
    const double t = tr * double(kDen);
    if (std::fabs(t - std::round(t)) > 0.1)
      refuse(bad + ": the translation " + fmt("%g", tr) +
             " is no fraction with a denominator dividing 720");
    op.t[i] = modden(long(std::lround(t)));
  }
  return op;
}

// The component text the control input reads: letters with their signs,
// then the translation as one fraction of single digits.
std::string optext(const Op& op, int n) {
  static const char kAxis[] = "xyztuv";
  std::string out;
  for (int i = 0; i < n; ++i) {
    std::string c;
    for (int j = 0; j < n; ++j) {
      const int v = op.r[i][j];
      if (v == 0) continue;
      // An operator line can only spell coefficients of 1 or 2 in size.
      if (std::abs(v) > 2)
        refuse("a coefficient " + std::to_string(v) + " cannot be written in an operator line");
      // A minus sign is always written; a plus only between terms.
      c += v < 0 ? "-" : (c.empty() ? "" : "+");
      if (std::abs(v) == 2) c += '2';
      c += kAxis[j];
    }
    if (op.t[i] != 0) {
      // The translation is reduced to lowest terms. t=360 gives gcd 360 and so 1/2, and t=90 gives
      // 1/8. t=72 gives 1/10, which is refused because of its two-digit denominator. A row -1 0 0
      // with t=360 is written "-x+1/2".
      const long g = std::gcd(op.t[i], kDen);
      const long a = op.t[i] / g, b = kDen / g;
      if (a > 9 || b > 9)
        refuse("the translation " + std::to_string(a) + "/" + std::to_string(b) +
               " cannot be written in an operator line (single digits)");
      c += (c.empty() ? "" : "+") + std::to_string(a) + "/" + std::to_string(b);
    }
    // A component with no term at all is written "0".
    if (c.empty()) c = "0";
    if (i) out += ',';
    out += c;
  }
  return out;
}

// gemmi's integers carry its denominator. Rotations are divided by DEN, and translations are
// rescaled by kDen/DEN (integer division) and wrapped into [0, kDen).
Op fromgemmi(const gemmi::Op& g) {
  Op op;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) op.r[i][j] = g.rot[i][j] / gemmi::Op::DEN;
    op.t[i] = modden(long(g.tran[i]) * (kDen / gemmi::Op::DEN));
  }
  return op;
}

// ---- the group as the control input gives it ------------------------------

struct Group {
  // With icent only one of each pair R, -R is kept. centring holds the translations of
  // pure-translation operators, zero ones left out. laue is the text written as lgr=.
  std::vector<Op> ops;            // one per rotation, the centre taken out when icent
  std::vector<std::array<long, 6>> centring;
  bool icent = false;
  std::string laue;
};

// p starts as m and is multiplied by m after each failed check, so k is the smallest power giving
// the identity: 1 for the identity, 2 for a twofold axis, 6 for a sixfold. Only the external 3 by
// 3 block is used.
int order(const Op& op) {  // of the 3 x 3 rotation; 0 when above 6
  int m[3][3], p[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = p[i][j] = op.r[i][j];
  for (int k = 1; k <= 6; ++k) {
    bool id = true;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) id = id && p[i][j] == (i == j);
    if (id) return k;
    int q[3][3] = {};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int l = 0; l < 3; ++l) q[i][j] += p[i][l] * m[l][j];
    std::copy(&q[0][0], &q[0][0] + 9, &p[0][0]);
  }
  return 0;
}

// Determinant of the external block; only operators with +1 (proper rotations) are counted for
// axes below.
int det3(const Op& o) {
  const auto& r = o.r;
  return r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
         r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
         r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
}

// The Laue class of the rotations' external parts: the order of the group
// with the centre added, told apart by its axes where two share an order.
std::string laueclass(const std::vector<Op>& all) {
  // pts collects every distinct R and -R: the point group with the inversion added, which is the
  // Laue group.
  std::vector<Op> pts;
  for (const Op& o : all)
    for (int s : {1, -1}) {
      Op p;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p.r[i][j] = s * o.r[i][j];
      bool seen = false;
      for (const Op& q : pts) seen = seen || samerot(q, p, 3);
      if (!seen) pts.push_back(p);
    }
  // Only proper rotations are counted. For example 4/m holds two of order 4 (4+ and 4-), while mmm
  // holds none.
  int n4 = 0, n6 = 0, n3 = 0;
  for (const Op& p : pts) {
    if (det3(p) != 1) continue;
    const int k = order(p);
    n4 += k == 4;
    n6 += k == 6;
    n3 += k == 3;
  }
  // The sizes 8, 12 and 24 each fit two classes, and the counted axes split them. Of the
  // 24-element pair, m3 has eight threefold rotations and 6/mmm has two.
  switch (pts.size()) {
    case 2: return "-1";
    case 4: return "2/m";
    case 8: return n4 ? "4/m" : "mmm";
    case 16: return "4/mmm";
    case 6: return "-31";
    case 12: return n6 ? "6/m" : "-3m";
    case 24: return n3 >= 8 ? "m3" : "6/mmm";
    case 48: return "m3m";
    default: refuse("the operators' rotations form no Laue class (" + std::to_string(pts.size()) +
                    " rotations with the centre): is the list complete?");
  }
}

Group makegroup(const std::vector<Op>& all, int n) {
  Group g;
  Op id;
  for (int i = 0; i < n; ++i) id.r[i][i] = 1;
  for (const Op& o : all) {
    // Operators whose whole n-dimensional rotation is the identity are pure translations. The
    // non-zero ones become centring vectors.
    if (!samerot(o, id, n)) continue;
    std::array<long, 6> c{};
    bool zero = true;
    for (int i = 0; i < n; ++i) {
      c[std::size_t(i)] = o.t[i];
      zero = zero && o.t[i] == 0;
    }
    if (!zero) g.centring.push_back(c);
  }
  // Translations equal modulo the centring vectors.
  const auto same = [&](const long* a, const long* b) {
    // Two translations count as the same when they differ, modulo 1 in kDen units, by zero or by
    // one listed centring vector. Sums of several vectors are not tried.
    std::array<long, 6> z{};
    std::vector<std::array<long, 6>> cs{z};
    cs.insert(cs.end(), g.centring.begin(), g.centring.end());
    for (const auto& c : cs) {
      bool eq = true;
      for (int i = 0; i < n; ++i) eq = eq && modden(a[i] - b[i] - c[std::size_t(i)]) == 0;
      if (eq) return true;
    }
    return false;
  };
  const long zero[6] = {};
  // icent is set when some operator is -I with a translation equal to zero modulo the centring,
  // that is an inversion at the origin.
  for (const Op& o : all) g.icent = g.icent || (samerot(o, id, n, -1) && same(o.t, zero));
  // The identity first, then the others in the file's order; one per
  // rotation (the centring gives the rest), and with the centre one of each
  // pair R, -R (the program adds the negation itself).
  std::vector<const Op*> seq{};
  // The first identity found goes first. The loop that follows pushes every operator again, and
  // that identity is then skipped as already seen.
  for (const Op& o : all)
    if (samerot(o, id, n)) {
      seq.push_back(&o);
      break;
    }
  if (seq.empty()) refuse("the operators do not include the identity");
  for (const Op& o : all) seq.push_back(&o);
  for (const Op* o : seq) {
    bool seen = false;
    for (const Op& k : g.ops)
      seen = seen || samerot(k, *o, n) || (g.icent && samerot(k, *o, n, -1));
    if (seen) continue;
    Op k = *o;
    // The identity is written with a zero translation; any non-zero one is already among the
    // centring vectors.
    if (samerot(k, id, n)) std::fill(k.t, k.t + 6, 0L);
    g.ops.push_back(k);
  }
  if (g.ops.size() > 48 || g.centring.size() > 48) refuse("more than 48 operators");
  // The Laue class comes from every operator given. Centring duplicates of a rotation collapse
  // into one entry in laueclass.
  g.laue = laueclass(all);
  return g;
}

// ---- grid -----------------------------------------------------------------

bool smooth235(int n) {
  // Divides out the factors 2, 3 and 5: 60 reduces to 1 and passes, 14 reduces to 7 and fails.
  for (int p : {2, 3, 5})
    while (n % p == 0) n /= p;
  return n == 1;
}

// Per axis the smallest count at or above its lower bound that fits the
// group with the others and has only the factors 2, 3, 5 (a fast
// transform): the group's rule raises the counts together, an axis with
// another prime is raised past it, until both hold.
std::vector<int> choosegrid(const std::vector<int>& low, const std::vector<Op>& all, int dim) {
  std::vector<fourier::FitOp> ops;
  for (const Op& o : all) {
    fourier::FitOp f;
    for (int i = 0; i < dim; ++i) {
      // FitOp holds the rotation column-major with a stride of 6 (entry i,j at i+6j) and the
      // translation as a fraction of the cell.
      for (int j = 0; j < dim; ++j) f.rot[std::size_t(i + 6 * j)] = o.r[i][j];
      f.trn[std::size_t(i)] = float(double(o.t[i]) / double(kDen));
    }
    ops.push_back(f);
  }
  // Axes beyond dim stay at 1.
  std::int32_t n[6] = {1, 1, 1, 1, 1, 1};
  for (int i = 0; i < dim; ++i) n[i] = std::max(1, low[std::size_t(i)]);
  // Each pass hands the counts to fitgrid, which may raise them to fit the group or fail within
  // ntmax. Then every count with another prime is raised to the next 2-3-5 number, e.g. 7 to 8 or
  // 11 to 12. Any raise sends the counts back through fitgrid, and the loop ends only when a
  // fitgrid result is smooth on every axis.
  for (;;) {
    if (!fourier::fitgrid(ops, dim, n))
      refuse("no grid of at most " + std::to_string(records::ntmax) +
             " points fits the group and the data");
    bool smooth = true;
    for (int i = 0; i < dim; ++i)
      if (!smooth235(n[i])) {
        smooth = false;
        while (!smooth235(n[i])) ++n[i];
      }
    if (smooth) break;
  }
  return std::vector<int>(n, n + dim);
}

// ---- F(000) ---------------------------------------------------------------

// Electrons of a formula such as "C12 H10 N2 O": element symbols with
// counts (decimals allowed), blanks optional; -1 when it cannot be read.
double electrons(const std::string& f) {
  // Sums atomic number times count. "C12 H10 N2 O" gives 12×6 + 10×1 + 2×7 + 1×8 = 104, and blanks
  // are skipped.
  double sum = 0.0;
  std::size_t p = 0;
  while (p < f.size()) {
    if (f[p] == ' ') {
      ++p;
      continue;
    }
    if (!std::isupper(static_cast<unsigned char>(f[p]))) return -1.0;
    // A symbol is one capital followed by lowercase letters, so "Fe2O3" reads as Fe ×2 and O ×3
    // without blanks.
    std::string sym(1, f[p++]);
    while (p < f.size() && std::islower(static_cast<unsigned char>(f[p]))) sym += f[p++];
    double count = 1.0;
    if (p < f.size() && (std::isdigit(static_cast<unsigned char>(f[p])) || f[p] == '.') &&
        !readnumber(f, p, count))
      return -1.0;
    const gemmi::Element el(sym.c_str());
    // Unknown symbols come back from gemmi as El::X; a literal "X" is refused too.
    if (el.elem == gemmi::El::X || sym == "X") return -1.0;
    sum += count * el.atomic_number();
  }
  return sum;
}

// ---- the control input -----------------------------------------------------

struct Plan {
  std::string run;        // the command line of the first comment
  std::string flnm1, flnm2, title;
  double cell[6] = {};
  std::string sgnote;
  int nsub = 1;
  std::string zmtrx;  // " zmtrx= ..." of subsystems 2 and 3
  Group group;
  int ndm = 0;
  std::vector<std::array<double, 3>> waves;
  double f000 = 0.0;
  std::string f000note;
  // 1 Patterson, 2 Fourier, 3 difference, 4 MEM, by the mapping both callers use.
  int iplot = 2;
  // Grid counts per axis, dim of them.
  std::vector<int> hmax;
  std::string gridnote;
  // The MEM step written as ex2=, and also as ex1= when nex1 is 0.
  float ex = 0.0f;
  int nex2 = 1000;
  float ex1 = 0.0f;  // mode 1 (the library), before the nex2 cycles of mode 2
  int nex1 = 0;
  std::string pkmin = "0.1";
  std::string exnote;
  std::string frmt;
  std::string section;  // the drawing block, "nsh= 0" without one
};

// Writes the control input in a fixed order. Every value comes from the Plan, and only the cosines
// and operator texts are derived here; optext may refuse an operator it cannot spell.
std::string controlinput(const Plan& p) {
  std::ostringstream s;
  const int dim = 3 + p.ndm;
  s << "# Run: " << p.run << "\n";
  s << "# Files: the output flags, the reflection file (the CIF, read directly), the map file.\n"
       "iwflag= 1 1 1 4 2 3\n"
    << "flnm1='" << p.flnm1 << "'\nflnm2='" << p.flnm2 << "'\n";
  s << "# Cell in A and the cosines of its angles (from the CIF's angles).\n"
    << "title='" << p.title << "'\n"
    << "a= " << fmt("%.5f", p.cell[0]) << " b= " << fmt("%.5f", p.cell[1])
    << " c= " << fmt("%.5f", p.cell[2]);
  const char* kc[3] = {" cosa= ", " cosb= ", " cosc= "};
  for (int i = 0; i < 3; ++i) {
    double c = std::cos(p.cell[3 + i] * 3.14159265358979323846 / 180.0);
    // Snaps near-zero cosines so that a right angle can never print as -0.00000000.
    if (std::fabs(c) < 5e-9) c = 0.0;
    s << kc[i] << fmt("%.8f", c);
  }
  if (p.nsub == 1)
    s << "\n# One subsystem (not a composite crystal).\nnsub= 1\n";
  else
    s << "\n# A composite crystal: the subsystems' reciprocal bases (zmtrx=) from the CIF's "
         "matrices W.\nnsub= "
      << p.nsub << p.zmtrx << "\n";
  s << "# Symmetry " << p.sgnote << ".\n";
  const Group& g = p.group;
  // nsymo counts the kept operators (without negations when icent is 1), and nctr counts the
  // centring vectors.
  s << "ndm= " << p.ndm << " nsymo= " << g.ops.size() << " icent= " << (g.icent ? 1 : 0)
    << " ige= 0 nctr= " << g.centring.size() << "\n";
  for (const auto& k : p.waves)
    s << "k= " << fmt("%.6f", k[0]) << " " << fmt("%.6f", k[1]) << " " << fmt("%.6f", k[2]) << "\n";
  if (!g.centring.empty()) {
    s << "centering translation\n";
    for (const auto& c : g.centring) {
      // A centring vector is written as an operator with a zero rotation, so optext gives only its
      // translations, e.g. "1/2,1/2,0".
      Op t;
      for (int i = 0; i < dim; ++i) t.t[i] = c[std::size_t(i)];
      s << optext(t, dim) << "\n";
    }
  }
  s << "symmetry operator\n";
  for (const Op& o : g.ops) s << optext(o, dim) << "\n";
  s << "# F(000), electrons in the cell" << p.f000note << "; no scaling.\n"
    << "f000= " << fmt("%.3f", p.f000) << " sg00= 0.0 sg0= 0.0 sg1= 0.0 fmag= 1.0\n";
  s << "# Laue class (from the operators).\nlgr= '" << g.laue << "'\n";
  s << "# Drawing axes: the map's own.\njbc= 1\n";
  s << "# " << control::mapkind(p.iplot).name << " (iplot= " << p.iplot << ") " << p.gridnote
    << "; peaks above 0.1 of the highest.\n"
    << "iplot= " << p.iplot << " hmax=";
  // hmax= always takes six values; axes beyond dim get 1.
  for (int i = 0; i < 6; ++i) s << " " << (i < dim ? p.hmax[std::size_t(i)] : 1);
  s << " pkmin= " << p.pkmin << "\n";
  // MEM without mode-1 cycles writes the same step as both ex1= and ex2=.
  if (p.iplot == 4 && p.nex1 == 0)
    s << "# MEM: the step " << p.exnote << "; mode 2 only, cycles\n"
      << "# up to 1000: --c2-target 1 ends them where c2 reaches 1.\n"
      << "ex1= " << fmt("%.3E", p.ex) << " ex2= " << fmt("%.3E", p.ex)
      << " nex1= 0 nex2= " << p.nex2 << " icont= 0\n";
  else if (p.iplot == 4)
    s << "# MEM: mode 1 first, then mode 2 with the step " << p.exnote << ".\n"
      << "ex1= " << fmt("%.3E", p.ex1) << " ex2= " << fmt("%.3E", p.ex) << " nex1= " << p.nex1
      << " nex2= " << p.nex2 << " icont= 0\n";
  s << "# Reflection records: a CIF is read by its tags; this layout echoes them.\n"
    << "frmt= '" << p.frmt << "'\n";
  s << "# PostScript device (1 grey, 2 colour); no reflection list.\nldev= 2 iwhkl= 0\n";
  s << p.section;
  return s.str();
}

}  // namespace

control::Stop runinput(const std::string& input, std::string& listing, std::string& notes,
                       bool setuponly) {
  // Every record block is reset first, so a run in the same process starts from its defaults
  // rather than from the last run's values.
  records::reset_control();
  records::reset_crystal();
  records::reset_drawing();
  records::reset_fourier();
  records::reset_mem();
  records::reset_plot();
  std::istringstream in(input);
  std::ostringstream lst, nts;
  // The control input, the listing and the notes all go to string streams. The redirections are
  // undone after MAIN whichever way it ends.
  records::cinput = &in;
  textio::setlisting(&lst);
  control::setnotestream(&nts);
  control::Stop stop{control::Exit::normal};
  // A Stop ends the run normally; memory and other standard exceptions become an internal Stop
  // with a line in the listing. Any other exception type passes through uncaught.
  try {
    MAIN(setuponly);
  } catch (const control::Stop& s) {
    stop = s;
  } catch (const std::bad_alloc&) {
    lst << " not enough memory for this run\n";
    stop = control::Stop{control::Exit::internal, "not enough memory for this run"};
  } catch (const std::exception& e) {
    lst << " run ended by an internal error: " << e.what() << '\n';
    stop = control::Stop{control::Exit::internal, std::string("run ended by an internal error: ") + e.what()};
  }
  textio::setlisting(nullptr);
  control::setnotestream(nullptr);
  records::cinput = nullptr;
  listing = lst.str();
  notes = nts.str();
  return stop;
}

namespace {

// Runs the program on the input in this process, the listing kept in
// listing and the notes in notes; the files the input names stay those it
// names, except the map file, which the caller points at a scratch folder.
// Returns true when the run reached the drawing block.
bool tryinput(const std::string& input, std::string& listing, std::string& notes) {
  // Status 0 or 1 counts as a run. The listing must also echo "nsh=", which the program prints
  // only on reaching the drawing block, the last of the input.
  const int status = runinput(input, listing, notes).status();
  return (status == 0 || status == 1) && listing.find("\n nsh=") != std::string::npos;
}

std::string lastline(const std::string& s) {
  // Trailing newlines and blanks go first, then the last line is taken and its leading blanks
  // stripped: "  bad value x\n\n" gives "bad value x".
  std::string t = s;
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  const std::size_t p = t.rfind('\n');
  t = p == std::string::npos ? t : t.substr(p + 1);
  const std::size_t q = t.find_first_not_of(' ');
  return q == std::string::npos ? t : t.substr(q);
}

// The MEM step that keeps the first update's largest exponent at 1: the
// program advises it when a step is too large, so a trial of the plan takes
// one far too large (the exponent scales with the step). name names the data.
float advisedstep(Plan trial, const std::string& name) {
  // The trial is a copy: one mode-2 cycle at a step of 1000, so the advice comes with the first
  // update.
  trial.ex = 1000.0f;
  trial.nex2 = 1;
  trial.nex1 = 0;
  trial.pkmin = "0.999";  // the map of one wild update has peaks everywhere
  trial.section = "nsh= 0\n";
  // The trial ends wherever the wild update leads; the advice comes with
  // the first update.
  std::string listing, notes;
  tryinput(controlinput(trial), listing, notes);
  // The advice line holds "ex2= <value>" ahead of this phrase. The number after the last "ex2= "
  // before the phrase is read, 5 characters on.
  const std::string key = " keeps the largest at 1";
  const std::size_t e = notes.find(key);
  const std::size_t b = e == std::string::npos ? e : notes.rfind("ex2= ", e);
  // Without advice, a listing with no "\nic=" means the run stopped before its cycles, so the
  // input itself was refused. Otherwise the cycles ran but gave no exponent.
  if (b == std::string::npos)
    refuse(listing.find("\nic=") == std::string::npos
               ? "the input written for " + name + " is refused: " + lastline(listing)
               : "the data of " + name + " give the MEM update no exponent to scale the step by");
  return float(std::atof(notes.c_str() + b + 5));
}


// The first row of the peak table: the strongest peak's coordinates.
bool strongestpeak(const std::string& listing, int dim, double* x) {
  std::istringstream in(listing);
  std::string line;
  bool on = false;
  while (std::getline(in, line)) {
    // Rows are read only after the table's header. The first line holding 3+dim numbers is the
    // strongest peak, and its first three columns are skipped. v holds up to 3+6.
    if (line.find("no  multpl. peak") != std::string::npos) {
      on = true;
      continue;
    }
    if (!on) continue;
    std::istringstream f(line);
    double v[9];
    int k = 0;
    while (k < 3 + dim && f >> v[k]) ++k;
    if (k == 3 + dim) {
      for (int i = 0; i < dim; ++i) x[i] = v[3 + i];
      return true;
    }
  }
  return false;
}

double listedvalue(const std::string& listing, const std::string& key) {
  // The last occurrence of key wins; 0 when it is absent, which drawingblock treats as no maximum.
  const std::size_t p = listing.rfind(key);
  return p == std::string::npos ? 0.0 : std::atof(listing.c_str() + p + key.size());
}

std::string drawingblock(const Plan& p, const double* xs, const std::string& what, double dmax) {
  const int dim = 3 + p.ndm;
  std::ostringstream s;
  // About 15 cm for the longer drawn edge.
  const double len = dim > 3 ? std::max(p.cell[0], 5.0) : std::max(p.cell[0], p.cell[1]);
  const double mag = 15.0 / len;
  // Contour levels a tenth of the maximum apart: dmax 3.2 gives 0.32, and no maximum gives 1.
  const double step = dmax > 0 ? dmax / 10.0 : 1.0;
  s << "# Drawing: one sheet with one section.\nnsh= 1\nng= 1 ismth= 0\n"
    << "# Section " << what << ": origin, axes, lengths from the lattice, window, levels"
    << " (a tenth of the trial map's maximum apart), page, title.\n"
    << "xs=";
  for (int i = 0; i < 6; ++i) s << " " << fmt("%.5f", i < dim ? xs[i] : 0.0);
  // iax puts axis 4 second in superspace, so the drawn plane is x1-x4 there and x1-x2 otherwise.
  s << "\n" << (dim > 3 ? "iax= 1 4 2 3 5 6\n" : "iax= 1 2 3 4 5 6\n")
    << "ax= 0.0 bx= 0.0 coscx= 0.0\n"
    << "xmin= 0.0 xmax= 1.0 ymin= 0.0 ymax= 1.0 hscl= 1.0 xdiv= 0.01 ydiv= 0.01\n"
    << "hmin= " << fmt("%.4g", step) << " div= " << fmt("%.4g", step) << " lf= 10\n"
    << "amagx= " << fmt("%.4f", mag) << " amagy= " << fmt("%.4f", mag)
    << " shftxb= 3.0 shftyb= 3.0 shftxa= 0.0 shftya= 0.0\n"
    << "iwtitl= 1 wx= 0.0 wy= -1.5 ws= 0.3 angl= 0.0\n"
    << "wtitle= '" << p.title.substr(0, 40) << ", " << what << "'\n";
  return s.str();
}

// The grid of a plan: per axis the smallest count that gives a step of at
// most the spacing (by default d_min/4 of the reflections, for MEM at most
// 0.25 A), fits the group and keeps every reflection (2 m_max + 2 or more
// along an internal axis); its note in p.gridnote.
std::vector<int> gridrule(Plan& p, const std::vector<std::array<int, 6>>& hkl,
                          const std::vector<Op>& all, double spacingoption, const std::string& name) {
  const int dim = 3 + p.ndm;
  double gs[3][3];
  {
    const double d2r = 3.14159265358979323846 / 180.0;
    const double ca = std::cos(p.cell[3] * d2r), cb = std::cos(p.cell[4] * d2r),
                 cg = std::cos(p.cell[5] * d2r);
    const double a = p.cell[0], b = p.cell[1], cc = p.cell[2];
    // m is the direct metric tensor G, and its determinant is the squared cell volume, which must
    // be positive.
    const double m[3][3] = {{a * a, a * b * cg, a * cc * cb},
                            {a * b * cg, b * b, b * cc * ca},
                            {a * cc * cb, b * cc * ca, cc * cc}};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (!(det > 0)) refuse(name + ": the cell has no volume");
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
        // gs is the inverse of G, cofactor over determinant: the reciprocal metric.
        gs[i][j] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / det;
      }
  }
  double smax = 0.0;
  std::vector<int> hm(std::size_t(dim), 0);
  for (const auto& h : hkl) {
    // The scattering vector in reciprocal units: (h, k, l) plus each satellite index times its
    // wave vector.
    double s[3] = {double(h[0]), double(h[1]), double(h[2])};
    for (int m = 0; m < p.ndm; ++m)
      for (int i = 0; i < 3; ++i) s[i] += h[std::size_t(3 + m)] * p.waves[std::size_t(m)][std::size_t(i)];
    double q = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) q += s[i] * gs[i][j] * s[j];
    // q is 1/d² for this reflection, and tiny negative rounding is clamped to 0. smax ends as
    // 1/d_min.
    smax = std::max(smax, std::sqrt(std::max(q, 0.0)));
    for (int k = 0; k < dim; ++k) hm[std::size_t(k)] = std::max(hm[std::size_t(k)], std::abs(h[std::size_t(k)]));
  }
  if (!(smax > 0)) refuse(name + " holds no reflection but 0 0 0");
  const double dmin = 1.0 / smax;
  // A d_min of 0.8 Å gives steps of 0.2 Å. For MEM a larger default is capped, so d_min 1.2 gives
  // 0.3 and then 0.25. A --spacing value is never capped.
  double spacing = spacingoption > 0 ? spacingoption : dmin / 4.0;
  if (spacingoption <= 0 && p.iplot == 4) spacing = std::min(spacing, 0.25);
  std::vector<int> low(static_cast<std::size_t>(dim));
  for (int k = 0; k < dim; ++k) {
    // With a=10 Å, steps of 0.2 Å and |h| up to 12, an external axis gets max(25, 50) = 50. The
    // -1e-9 keeps an exact quotient such as 50 from rounding up to 51. An internal axis with |m|
    // up to 2 gets max(5, 6) = 6.
    int fit = 2 * hm[std::size_t(k)] + 1;
    if (k < 3)
      low[std::size_t(k)] = std::max(fit, int(std::ceil(p.cell[k] / spacing - 1e-9)));
    else
      low[std::size_t(k)] = std::max(fit, 2 * hm[std::size_t(k)] + 2);
  }
  const std::vector<int> hmax = choosegrid(low, all, dim);
  long nt = 1;
  // The total point count is checked against the program's limit, with --spacing as the remedy.
  for (int v : hmax) nt *= v;
  if (nt > records::ntmax)
    refuse("the grid " + std::to_string(nt) + " points (steps of " + fmt("%.3f", spacing) +
           " A, d_min " + fmt("%.3f", dmin) +
           " A) is above the program's " + std::to_string(records::ntmax) +
           ": give a larger --spacing");
  p.gridnote = "on a grid of steps of at most " + fmt("%.3f", spacing) + " A (d_min " +
               fmt("%.3f", dmin) + " A" + (spacingoption > 0 ? ", --spacing" : "/4") +
               "), fitting the group and every reflection" +
               (p.ndm ? std::string(", 2 m_max + 2 or more along internal axes") : "");
  return hmax;
}

}  // namespace

ScratchFolder::ScratchFolder(const std::string& stem) {
  // mkdtemp replaces the XXXXXX in t in place and creates the folder, so dir names the folder
  // actually made.
  std::string t = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
  if (!mkdtemp(t.data()))
    throw control::Stop{control::Exit::cantopen,
                        "can't make a scratch folder in " + fs::temp_directory_path().string()};
  dir = t;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // Removes the folder and all it holds; errors are ignored, so the destructor never throws.
  fs::remove_all(dir, ec);
}

std::string arrayinput(const ArrayInput& in, std::vector<int>& hmax) {
  try {
    // Builds a Plan from data in memory rather than a CIF. hmax is filled only when the input is
    // returned.
    Plan p;
    p.run = "the ssmem library";
    p.flnm1 = in.reflections;
    p.flnm2 = in.map;
    // Both names sit inside quotes in the control input, which holds at most 80 characters and
    // ends a text at an apostrophe.
    for (const std::string* f : {&p.flnm1, &p.flnm2})
      if (f->size() > 80 || f->find('\'') != std::string::npos)
        refuse("the scratch file " + *f + " has a name the control input cannot hold (TMPDIR)", 1);
    p.title = in.title.substr(0, 80);
    std::replace(p.title.begin(), p.title.end(), '\'', ' ');
    std::copy(in.cell, in.cell + 6, p.cell);
    p.ndm = int(in.waves.size());
    if (p.ndm > 3) refuse("more than 3 wave vectors");
    p.waves = in.waves;
    const int dim = 3 + p.ndm;
    std::vector<Op> all;
    for (const std::string& t : in.ops) all.push_back(parseop(t, dim));
    if (all.empty()) refuse("no symmetry operators");
    p.group = makegroup(all, dim);
    p.sgnote = "of the " + std::to_string(all.size()) + " operators given";
    p.f000 = in.f000;
    // Any kind other than patterson, fourier or difference is taken as MEM.
    p.iplot = in.kind == "patterson" ? 1 : in.kind == "fourier" ? 2 : in.kind == "difference" ? 3 : 4;
    if (in.hkl.empty()) refuse("no reflections");
    if (in.hmax.empty()) {
      p.hmax = gridrule(p, in.hkl, all, in.spacing, "the reflections");
    } else {
      // A grid given by the caller needs dim positive counts. It is used as it stands, with no
      // fitting to the group.
      if (int(in.hmax.size()) != dim)
        refuse("the grid has " + std::to_string(in.hmax.size()) + " divisions for " +
               std::to_string(dim) + " dimensions");
      for (int v : in.hmax)
        if (v < 1) refuse("a grid division " + std::to_string(v) + " is not positive");
      p.hmax = in.hmax;
      p.gridnote = "on the grid given";
    }
    p.pkmin = "0.5";
    p.frmt = "*";
    p.section = "nsh= 0\n";
    if (p.iplot == 4) {
      p.nex2 = in.cycles;
      p.nex1 = in.cycles1;
      p.ex1 = in.step1;
      // A positive given step is used. Otherwise the classic solver takes the advised step, found
      // by a trial run on p as set up so far, which is why this comes last. Any other solver gets
      // 1.0E-3.
      p.ex = in.step > 0.0f ? in.step : in.solver == "classic" ? advisedstep(p, "the reflections") : 1.0E-3f;
      p.exnote = "given";
    }
    hmax = p.hmax;
    return controlinput(p);
  } catch (const Refused& r) {
    throw control::Stop{control::Exit(r.status), r.message};
  }
}

int runinit(const InitOptions& o) {
  try {
    {
      std::error_code ec;
      if (!fs::is_regular_file(o.file, ec)) refuse("can't open " + o.file, 1);
    }
    fourier::CifInfo c;
    std::string err;
    if (!fourier::readcifinfo(o.file, c, err)) refuse(err);
    const std::string name = o.file;
    Plan p;

    // The map, by default the best the columns allow.
    std::string kind = o.map;
    // With no map named, the richest map the columns allow: MEM when both sigmas and phases are
    // present, Fourier with phases only, else Patterson.
    if (kind.empty()) kind = c.sig && c.phase ? "mem" : c.phase ? "fourier" : "patterson";
    p.iplot = kind == "patterson" ? 1 : kind == "fourier" ? 2 : kind == "difference" ? 3 : 4;

    // The crystal.
    if (!c.hascell)
      refuse(name + " gives no cell: _cell_length_a, _b, _c and _cell_angle_alpha, _beta, _gamma "
                    "are needed");
    std::copy(c.cell, c.cell + 6, p.cell);
    p.ndm = int(c.waves.size());
    // Index columns beyond those the wave vectors cover must all be zero.
    if (c.nindex - 3 > p.ndm)
      for (const auto& h : c.hkl)
        for (int k = 3 + p.ndm; k < c.nindex; ++k)
          if (h[std::size_t(k)] != 0)
            refuse(name + " holds satellite reflections but gives " + std::to_string(p.ndm) +
                   " wave vectors (_cell_wave_vector_x, _y, _z)");
    if (p.ndm > 3) refuse(name + " gives more than 3 wave vectors");
    p.waves = c.waves;
    const int dim = 3 + p.ndm;
    // A composite: each subsystem's W must pick basis vectors of the basic
    // superspace lattice, which is what zmtrx= can say.
    const int nsub = std::max(c.nsub, int(c.subsystems.size()));
    if (nsub > 3) refuse(name + " describes more than 3 subsystems");
    if (nsub > 1 && int(c.subsystems.size()) != nsub)
      refuse(name + " describes a composite crystal of " + std::to_string(nsub) +
             " subsystems without their matrices (_cell_subsystem_matrix_W_1_1 ...)");
    // Each of the first dim rows of a subsystem's W must be a unit row: exactly one entry of 1 and
    // the rest 0, at a column below dim. One is set to 99 for any other value. z takes the 1-based
    // column, so rows picking columns 4, 2, 3, 1 in 4 dimensions write " zmtrx= 4 2 3 1 5 6".
    for (int s = 0; s < nsub && nsub > 1; ++s) {
      const auto& w = c.subsystems[std::size_t(s)];
      std::array<int, 6> z{1, 2, 3, 4, 5, 6};
      for (int i = 0; i < 6; ++i) {
        int one = 0, at = -1;
        for (int j = 0; j < 6; ++j) {
          const double v = w[std::size_t(6 * i + j)];
          if (v == 1.0) ++one, at = j;
          else if (v != 0.0) one = 99;
        }
        if (i < dim && (one != 1 || at >= dim))
          refuse(name + ": the matrix W of subsystem " + std::to_string(s + 1) +
                 " is not a choice of the basic lattice's basis vectors: write nsub= and zmtrx= "
                 "by hand (manual, section 3.3)");
        if (i < dim) z[std::size_t(i)] = at + 1;
      }
      if (s == 0 && z != std::array<int, 6>{1, 2, 3, 4, 5, 6})
        refuse(name + ": subsystem 1 is not the basic cell (its W is not the unit matrix)");
      if (s > 0) {
        p.zmtrx += " zmtrx=";
        for (int v : z) p.zmtrx += " " + std::to_string(v);
      }
    }
    p.nsub = std::max(nsub, 1);
    std::vector<Op> all;
    // Operators come from the CIF's own list first. A space-group name is looked up in gemmi only
    // in 3 dimensions; otherwise the input is refused.
    if (!c.ops.empty()) {
      if (p.ndm > 0 && !c.ssg)
        refuse(name + " gives wave vectors but no superspace operators "
                      "(_space_group_symop_ssg_operation_algebraic)");
      for (const std::string& t : c.ops) all.push_back(parseop(t, dim));
      p.sgnote = "from the CIF's " + std::to_string(all.size()) + " operators";
    } else if (!c.sgname.empty() && p.ndm == 0) {
      const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_name(c.sgname);
      if (!sg) refuse(name + ": the space group \"" + c.sgname + "\" is not known");
      // gemmi's list holds every operation, the centring translations included; makegroup
      // separates them again.
      for (const gemmi::Op& g : sg->operations().all_ops_sorted()) all.push_back(fromgemmi(g));
      p.sgnote = std::string(sg->hm) + " (its operators from the name)";
    } else {
      refuse(name + " gives no symmetry: _space_group_symop_operation_xyz" +
             (p.ndm ? std::string(" (superspace: _space_group_symop_ssg_operation_algebraic)")
                    : std::string(", _symmetry_equiv_pos_as_xyz or a space-group name")) +
             " is needed");
    }
    p.group = makegroup(all, dim);
    p.sgnote += std::string(p.group.icent ? ": icent= 1 adds the centre to the operators listed"
                                          : ": every operator listed");
    if (!p.group.centring.empty()) p.sgnote += ", the centring translations given apart";

    // F(000).
    if (o.f000set) {
      p.f000 = o.f000;
      p.f000note = " (--f000)";
    } else if (c.hasf000) {
      p.f000 = c.f000;
      p.f000note = " (_exptl_crystal_F_000)";
    } else if (!c.formula.empty() && c.z > 0) {
      const double e = electrons(c.formula);
      if (e < 0) refuse(name + ": the formula \"" + c.formula + "\" cannot be read");
      p.f000 = e * c.z;
      p.f000note = " (" + c.formula + ", Z = " + fmt("%g", c.z) + ")";
    } else {
      refuse(name + " gives no F(000): add _exptl_crystal_F_000, or _chemical_formula_sum and "
                    "_cell_formula_units_Z, or give --f000 N");
    }
    if (c.au) {
      // Only a warning; the amplitudes stay as read. With Fc summing to 2000 and Fo to 1000, fmag=
      // 2 is suggested.
      double so = 0, sc = 0;
      for (std::size_t r = 0; r < c.fobs.size(); ++r) so += c.fobs[r], sc += c.fcalc[r];
      control::warning(name + ": the amplitudes are on an arbitrary scale (_refln.F_meas_au): " +
                       (sc > 0 && so > 0 ? "fmag= " + fmt("%.5g", sc / so) +
                                               " (the sum of Fc over the sum of Fo) puts them "
                                               "on the scale of Fc"
                                         : std::string("give fmag= to put them in electrons")));
    }

    // The files: the CIF by a name relative to here.
    p.flnm1 = fs::proximate(o.file).string();
    if (p.flnm1.size() > 80)
      refuse("the name of the CIF from here, " + p.flnm1 + ", is " +
             std::to_string(p.flnm1.size()) +
             " characters; the control input holds 80: run ssmem init nearer the file");
    if (p.flnm1.find('\'') != std::string::npos)
      refuse("the name " + p.flnm1 + " holds an apostrophe, which ends a text of the control input");
    std::string stem = fs::path(o.file).stem().string();
    // An unusable stem gives "ssmem.map" instead.
    if (stem.empty() || stem.size() > 60 || stem.find('\'') != std::string::npos) stem = "ssmem";
    p.flnm2 = stem + ".map";
    p.title = c.block.substr(0, 80);
    std::replace(p.title.begin(), p.title.end(), '\'', ' ');

    // The grid.
    if (c.hkl.empty()) refuse("no reflections in " + name);
    p.hmax = gridrule(p, c.hkl, all, o.spacing, name);
    // For 4 dimensions this gives "(4i4,4f12.3)".
    p.frmt = "(" + std::to_string(dim) + "i4,4f12.3)";

    // The command line and the trial runs.
    p.run = "ssmem --ccp4 --write-map" +
            std::string(p.iplot == 4 ? " --solver entropy --c2-target 1" : "") +
            " < input > listing";
    p.section = "# Drawing: none (nsh= 0); the map is in the map and CCP4 files.\nnsh= 0\n";
    // The scratch folder lives until runinit returns. The trials write their map there, so the map
    // file the input names is never touched.
    const ScratchFolder scratch("ssmem-init");
    Plan trial = p;
    trial.flnm2 = (scratch.dir / "trial.map").string();
    if (trial.flnm2.size() > 80) refuse("the scratch folder's name is too long", 1);
    std::string listing, notes;
    if (p.iplot == 4) {
      // The advised step goes into p, while trial keeps no step. The Fourier-type trial below
      // writes no ex1= or ex2= lines.
      p.ex = advisedstep(trial, name);
      p.exnote = "the program advises for these data (the first update's largest exponent 1)";
    }
    {
      // A Fourier-type trial: the input's checks, and the strongest peak
      // and the maximum for the drawing.
      Plan f = trial;
      // This trial must pass. Its listing is kept for the peak table and for dmax below.
      if (f.iplot == 4) f.iplot = 2;
      f.pkmin = "0.5";
      if (!tryinput(controlinput(f), listing, notes))
        refuse("the input written for " + name + " is refused: " + lastline(listing));
    }
    if (!o.section.empty()) {
      double xs[6] = {};
      std::string what;
      if (o.section == "peak") {
        if (!strongestpeak(listing, dim, xs))
          refuse("the trial map of " + name + " lists no peak for --section peak");
        // The drawn axes run through the cell; the others stay at the peak.
        const int drawn[2] = {0, dim > 3 ? 3 : 1};
        for (int i : drawn) xs[i] = 0.0;
        for (int i = 0; i < dim; ++i)
          if (i != drawn[0] && i != drawn[1])
            what += (what.empty() ? "" : " ") + std::string("x") + std::to_string(i + 1) + "=" +
                    fmt("%.4f", xs[i]);
        what = "through the strongest peak, " + what;
      } else {
        char* end = nullptr;
        // A number sets x3 of the section, and the whole text must be read as that number.
        xs[2] = std::strtod(o.section.c_str(), &end);
        if (end == o.section.c_str() || *end) refuse("--section is peak or a number, not " + o.section);
        what = "x3=" + fmt("%.4f", xs[2]);
      }
      // The contour spacing comes from the Fourier trial's dmax.
      p.section = drawingblock(p, xs, (dim > 3 ? "x1-x4, " : "x1-x2, ") + what,
                               listedvalue(listing, "\ndmax="));
    }
    // Only the finished input goes to standard output; the return is 1 when that write failed.
    std::cout << controlinput(p);
    std::cout.flush();
    return std::cout ? 0 : 1;
  } catch (const Refused& r) {
    std::cerr << "ssmem: error: " << r.message << '\n';
    return r.status;
  } catch (const control::Stop& s) {
    std::cerr << "ssmem: error: " << s.message << '\n';
    return s.status();
  } catch (const std::bad_alloc&) {
    std::cerr << "ssmem: error: not enough memory\n";
    return static_cast<int>(control::Exit::internal);
  }
}

}  // namespace ssmem::driver
