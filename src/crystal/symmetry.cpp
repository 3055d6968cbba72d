/*
 * Reads the space-group description of a crystal of dimension idm = ndm + 3, checks it and writes
 * it out. Operator texts such as "x,-y,z+1/2" are parsed into integer rotation matrices and float
 * translations. Rotations are stored column-major with column stride 6 and 36 entries per
 * operator; translations take 6 entries per operator. Centring translations go into cctr.vctr from
 * column 1, column 0 being the zero vector. rdsymo drives the rest: it sets ndm and idm before any
 * text is decoded, may expand generators into the full group, calls checkgroup, then derives each
 * subsystem's copy of the operators through getzrz and getzx. The shared records sym, symstruct
 * and cctr are also what ingroup, pattersongroup and isabsent read.
 */
#include "crystal/symmetry.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "control/reader.h"
#include "crystal/input.h"
#include "crystal/lattice.h"
#include "textio/textio.h"

namespace ssmem::crystal {

using records::irotidx;
using records::trnidx;
using textio::item;

namespace {

// Position in this string is the axis index 0..5: parsing looks letters up here and symtext writes
// column j as kAxes[j].
constexpr char kAxes[] = "xyztuv";

// An exact fraction p/q, q > 0, in lowest terms.
struct Frac {
  std::int64_t p = 0, q = 1;
};

// Moves the sign into p and divides by the gcd; e.g. reduce(6, -4) gives p = -6, q = 4, gcd 2, so
// -3/2. A zero numerator comes back as 0/1, since gcd(0, q) is q.
Frac reduce(std::int64_t p, std::int64_t q) {
  if (q < 0) p = -p, q = -q;
  const std::int64_t g = std::gcd(p < 0 ? -p : p, q);
  return g > 1 ? Frac{p / g, q / g} : Frac{p, q};
}

// Terms of at most nine digits keep every sum of a component within int64.
constexpr std::size_t kMaxDigits = 9;
// A decimal translation must be a fraction with a denominator up to this:
// 0.5, 0.25, 0.125 are read exactly; 0.333 is no translation of a group.
constexpr std::int64_t kMaxDecimalDen = 12;

// The operator or centring text as written: a pair of quotes around it (as
// in a CIF loop) and every blank or tab passed over.
std::string squeeze(std::string_view line) {
  // Carriage returns are trimmed too. Example: "  'x, -y, z+1/2' " becomes x,-y,z+1/2; quotes are
  // removed only when the first and last characters are the same quote.
  std::size_t b = line.find_first_not_of(" \t\r");
  std::size_t e = line.find_last_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  std::string_view v = line.substr(b, e - b + 1);
  if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  std::string s;
  for (char c : v)
    if (c != ' ' && c != '\t') s += c;
  return s;
}

// Splits at commas into exactly idm components; false when one is missing,
// and more than idm components are refused by the caller through count.
bool split(const std::string& text, int idm, std::vector<std::string_view>& comp) {
  // Always yields at least one component: an empty text gives a single empty one, and "x,y" with
  // idm 3 gives two components and false.
  comp.clear();
  std::string_view v(text);
  for (;;) {
    const std::size_t c = v.find(',');
    comp.push_back(v.substr(0, c));
    if (c == std::string_view::npos) break;
    v.remove_prefix(c + 1);
  }
  return int(comp.size()) >= idm;
}

bool isdigit(char c) { return c >= '0' && c <= '9'; }

// Digits at c[i...]: value into v, i past them; false beyond kMaxDigits.
bool digits(std::string_view c, std::size_t& i, std::int64_t& v, std::size_t& n) {
  v = 0;
  n = 0;
  for (; i < c.size() && isdigit(c[i]); ++i, ++n) {
    if (n == kMaxDigits) return false;
    v = v * 10 + (c[i] - '0');
  }
  return true;
}

// One component: a sum of terms, each an optional sign and either an axis
// (x, y, z, t, u, v or x1..x6, either case) with an optional whole
// coefficient, or a number (whole, decimal or p/q) that adds to the
// translation. row gets the coefficients of axes 1..idm. Without letters
// (centring) an axis is refused. why is empty on success.
void component(std::string_view c, int idm, bool letters, std::int32_t* row, Frac& t,
               std::string& why) {
  t = Frac{};
  // Each pass reads one term; the loop ends at the end of c or as soon as why holds an error.
  for (std::size_t i = 0; i < c.size() && why.empty();) {
    int sign = 1;
    if (c[i] == '+' || c[i] == '-') {
      sign = c[i] == '-' ? -1 : 1;
      ++i;
    }
    if (i >= c.size()) {
      why = "a sign without a term";
      break;
    }
    bool num = false, whole = true;
    // An axis written without a number gets coefficient 1 through the num test below, not through
    // v.
    Frac v{1, 1};
    if (isdigit(c[i]) || c[i] == '.') {
      num = true;
      std::int64_t a = 0, b = 0;
      std::size_t na = 0, nb = 0;
      const std::size_t from = i;
      if (!digits(c, i, a, na)) {
        why = "a number of more than 9 digits";
        break;
      }
      if (i < c.size() && c[i] == '.') {
        ++i;
        // Either side of the point may be empty: ".5" and "5." are read, a lone "." is refused.
        if (!digits(c, i, b, nb) || na + nb == 0) {
          why = na + nb == 0 ? "a point without digits" : "a number of more than 9 digits";
          break;
        }
        // Example "0.125": a = 0, b = 125, nb = 3, so p10 = 1000 and reduce(125, 1000) = 1/8,
        // accepted since 8 <= 12.
        std::int64_t p10 = 1;
        for (std::size_t k = 0; k < nb; ++k) p10 *= 10;
        v = reduce(a * p10 + b, p10);
        whole = false;
        if (v.q > kMaxDecimalDen) {
          // The nearest fraction a user would have meant.
          const double x = double(v.p) / double(v.q);
          // Tries every q from 1 to 12 and keeps the first closest p/q; the strict test keeps the
          // smallest q on ties. For "0.333", q = 3 gives 1/3 with error 0.000333, and q = 6, 9, 12
          // reach the same error without replacing it, so the message suggests 1/3.
          std::int64_t bq = 1, bp = 0;
          double best = 2.0;
          for (std::int64_t q = 1; q <= kMaxDecimalDen; ++q) {
            const double p = std::nearbyint(x * double(q));
            if (std::fabs(x - p / double(q)) < best - 1e-12) best = std::fabs(x - p / double(q)), bq = q, bp = std::int64_t(p);
          }
          const Frac f = reduce(bp, bq);
          why = std::string(c.substr(from, i - from)) +
                " is no fraction with a denominator up to 12: write it as a fraction, such as " +
                std::to_string(f.p) + "/" + std::to_string(f.q);
          break;
        }
      } else if (i < c.size() && c[i] == '/') {
        ++i;
        if (!digits(c, i, b, nb) || nb == 0) {
          why = "fraction";
          break;
        }
        // "1/0" ends here; decodeline turns "zero" into a zero-denominator message.
        if (b == 0) {
          why = "zero";
          break;
        }
        v = reduce(a, b);
        whole = false;
      } else {
        v = Frac{a, 1};
      }
    }
    // A number directly before a letter is that axis's coefficient: "2x" adds 2 to row[0], "-y"
    // adds -1 to row[1]. "x1".."x6" name axes by number; otherwise the single letters of kAxes do.
    if (i < c.size() && std::isalpha(static_cast<unsigned char>(c[i]))) {
      const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c[i])));
      int axis = -1;
      if (l == 'x' && i + 1 < c.size() && c[i + 1] >= '1' && c[i + 1] <= '6') {
        axis = c[i + 1] - '1';
        i += 2;
      } else if (const char* at = std::strchr(kAxes, l); at != nullptr) {
        axis = int(at - kAxes);
        ++i;
      }
      if (axis < 0) {
        why = std::string("'") + c[i] + "' is not read";
        break;
      }
      if (!letters) {
        why = "an axis in a translation";
        break;
      }
      if (axis >= idm) {
        why = "an axis beyond the " + std::to_string(idm) + " dimensions";
        break;
      }
      if (!whole) {
        why = "a coefficient that is not whole";
        break;
      }
      // Coefficients accumulate, so "x+x" gives 2 and "x-x" gives 0 for that axis.
      row[axis] += sign * static_cast<std::int32_t>(num ? v.p : 1);
      continue;
    }
    // Here the term is neither an axis nor a number: e.g. "+-x" stops at '-', as does a '*'
    // anywhere.
    if (!num) {
      why = std::string("'") + c[i] + "' is not read";
      break;
    }
    // Adds the signed term exactly to the running translation: "1/2+1/3" goes 0/1, then 1/2, then
    // reduce(1*3 + 1*2, 6) = 5/6. Sums are not reduced modulo 1.
    t = reduce(t.p * v.q + sign * v.p * t.q, t.q * v.q);
  }
}

// The text of a message: the line as written, without trailing blanks.
std::string shown(std::string_view text) {
  // Only spaces are trimmed.
  std::size_t n = text.find_last_not_of(' ');
  return std::string(text.substr(0, n == std::string_view::npos ? 0 : n + 1));
}

}  // namespace

// why gets the short codes "comma", "fraction" or "zero", a text starting with "has " for too many
// components, or a longer reason; decodeline branches on exactly these. Row i of the rotation goes
// to r[i + 6*j] for all six columns j, zero past idm; r may be null when only translations are
// wanted. tr[i] receives the exact fraction converted to float, e.g. -1/2 as -0.5.
bool parseop(std::string_view text, int idm, bool letters, std::int32_t* r, float* tr,
             std::string& why) {
  const std::string t = squeeze(text);
  std::vector<std::string_view> comp;
  why.clear();
  if (!split(t, idm, comp)) {
    why = "comma";
    return false;
  }
  if (int(comp.size()) > idm) {
    why = "has " + std::to_string(comp.size()) + " components, " + std::to_string(idm) +
          " expected";
    return false;
  }
  for (int i = 0; i < idm; ++i) {
    std::int32_t row[6] = {};
    Frac f;
    const std::string_view c = comp[std::size_t(i)];
    // A "/" stands between the digits of a fraction.
    for (std::size_t q = c.find('/'); q != std::string_view::npos && why.empty();
         q = c.find('/', q + 1))
      if (q == 0 || q + 1 >= c.size() || !isdigit(c[q - 1]) || !isdigit(c[q + 1]))
        why = "fraction";
    // An empty component is refused only for operators; in a centring it reads as a zero
    // translation.
    if (why.empty() && letters && c.empty())
      why = "component " + std::to_string(i + 1) + " is empty";
    if (why.empty()) component(c, idm, letters, row, f, why);
    if (!why.empty()) return false;
    if (r != nullptr)
      for (int j = 0; j < 6; ++j) r[i + 6 * j] = j < idm ? row[j] : 0;
    tr[i] = float(f.p) / float(f.q);
  }
  return true;
}

namespace {

// Reads the components of an operator (rotation rows into irot layout r,
// translations into tr) or, without letters, of a centring translation; a
// text that cannot be read stops the run, naming it.
void decodeline(std::string_view text, bool letters, std::int32_t* r, float* tr) {
  // The specific codes are tested first so that each gets its own message; the last call reports
  // any other reason in brackets.
  const std::string what = letters ? "symmetry operation" : "centering translation";
  std::string why;
  if (parseop(text, getidm(), letters, r, tr, why)) return;
  if (why == "comma")
    control::quit(" incorrect " + what, control::thisline(),
                  std::string(letters ? "an operator" : "a translation") + " has " +
                      std::to_string(getidm()) + " components separated by commas");
  if (why == "fraction") control::badvalue("incorrect fraction in " + what + ": " + shown(text));
  if (why == "zero") control::badvalue("zero denominator in " + what + ": " + shown(text));
  if (why.rfind("has ", 0) == 0)
    control::quit("incorrect " + what + ": " + shown(text) + " " + why, control::thisline());
  control::badvalue("incorrect " + what + ": " + shown(text) + " (" + why + ")");
}

// Remainder after division by 1 brought near [0, 1), as the operator text uses it.
bool matchfrac(float t, const char*& txt) {
  static const float v[] = {1.0f / 2, 1.0f / 3, 2.0f / 3, 1.0f / 4, 3.0f / 4, 1.0f / 6, 5.0f / 6};
  static const char* const s[] = {"1/2", "1/3", "2/3", "1/4", "3/4", "1/6", "5/6"};
  float r = std::fmod(t, 1.0f);
  if (r < symtol) r += 1.0f;
  if (r > 1.0f - symtol) r -= 1.0f;
  for (int i = 0; i < 7; ++i)
    if (std::fabs(r - v[i]) < symtol) {
      txt = s[i];
      return true;
    }
  return false;
}

}  // namespace

// k counts from 1; operator k occupies 36 rotation entries and 6 translation entries.
void decode(std::string_view text, std::int32_t* irot, float* trn, int k) {
  decodeline(text, true, irot + 36 * (k - 1), trn + 6 * (k - 1));
}

// Only translations are read; axis letters are refused.
void decod1(std::string_view text, float* vctr, int k) {
  decodeline(text, false, nullptr, vctr + 6 * (k - 1));
}

// For each of n rotations finds the least o from 1 to 7 with R^o equal to the identity on the
// leading idm x idm block; translations play no part. p holds R^o and q the next power R * p.
// Example: a twofold rotation is not the identity at o = 1, p becomes R^2 = I, and the check at o
// = 2 gives order 2; the identity gets 1.
void ordr(const std::int32_t* irot, std::int32_t* order, int n) {
  const int idm = getidm();
  for (int g = 0; g < n; ++g) {
    const std::int32_t* r = irot + 36 * g;
    std::int32_t p[36], q[36];
    for (int i = 0; i < 36; ++i) p[i] = r[i];
    int o = 1;
    for (; o <= 7; ++o) {
      bool ident = true;
      for (int i = 0; i < idm && ident; ++i)
        for (int j = 0; j < idm; ++j)
          if (p[i + 6 * j] != (i == j ? 1 : 0)) {
            ident = false;
            break;
          }
      if (ident) break;
      for (int i = 0; i < idm; ++i)
        for (int j = 0; j < idm; ++j) {
          std::int32_t s = 0;
          for (int m = 0; m < idm; ++m) s += r[i + 6 * m] * p[m + 6 * j];
          q[i + 6 * j] = s;
        }
      for (int i = 0; i < 36; ++i) p[i] = q[i];
    }
    order[g] = o;  // 8: no power up to the 7th is the identity
  }
}

// Writes into slot r the product of generator g (gr, gt) applied after operator q: rotation W * Rq
// and translation W * tq + wt through fmod, so a negative remainder stays negative. All indices
// count from 1. The result is built in nr and nt first, so r may equal q.
void mpso(const std::int32_t* gr, const float* gt, int g, std::int32_t* irot, float* trn, int q,
          int r) {
  const int idm = getidm();
  const std::int32_t* w = gr + 36 * (g - 1);
  const float* wt = gt + 6 * (g - 1);
  const std::int32_t* rq = irot + 36 * (q - 1);
  const float* tq = trn + 6 * (q - 1);
  std::int32_t nr[36] = {};
  float nt[6] = {};
  for (int i = 0; i < idm; ++i) {
    for (int j = 0; j < idm; ++j) {
      std::int32_t s = 0;
      for (int m = 0; m < idm; ++m) s += w[i + 6 * m] * rq[m + 6 * j];
      nr[i + 6 * j] = s;
    }
    float s = 0.0f;
    for (int m = 0; m < idm; ++m) s += float(w[i + 6 * m]) * tq[m];
    nt[i] = std::fmod(s + wt[i], 1.0f);
  }
  std::int32_t* rr = irot + 36 * (r - 1);
  float* tr = trn + 6 * (r - 1);
  for (int i = 0; i < 36; ++i) rr[i] = nr[i];
  for (int i = 0; i < 6; ++i) tr[i] = nt[i];
}

// Text for a translation column of width three: a tabulated fraction of the remainder gives its
// fraction, e.g. 0.5 gives "1/2"; a remainder near zero gives the whole part int(t) through the
// (i2) layout with one blank added; anything else is written through (f3.2).
void getwtt(float t, std::string& text) {
  static const float v[] = {0.0f,     1.0f / 2, 1.0f / 3, 2.0f / 3,
                            1.0f / 4, 3.0f / 4, 1.0f / 6, 5.0f / 6};
  static const char* const s[] = {nullptr, "1/2", "1/3", "2/3", "1/4", "3/4", "1/6", "5/6"};
  float r = std::fmod(t, 1.0f);
  // Negative remainders are shifted only below -symtol, so a value just under zero still matches
  // the 0 entry.
  if (r < -symtol) r += 1.0f;
  if (r > 1.0f - symtol) r -= 1.0f;
  for (int i = 0; i < 8; ++i) {
    if (std::fabs(r - v[i]) < symtol) {
      if (i == 0) {
        text = textio::fmt("(i2)", {item(int(t))});
        if (!text.empty() && text.back() == '\n') text.pop_back();
        text += ' ';
      } else {
        text = s[i];
      }
      return;
    }
  }
  // Not a tabulated fraction: the value itself, as far as three columns go.
  text = textio::fmt("(f3.2)", {item(r)});
  if (!text.empty() && text.back() == '\n') text.pop_back();
}

// Builds the operator text, each component as its translation then its axes: for rows (1,0,0) and
// (0,-1,0) with translations 0 and 0.5 the result is "x,1/2-y". A whole translation such as 1 is
// written as an integer; a '+' goes before an axis only when something precedes it in the same
// component. Only entries 1 and -1 are written.
std::string symtext(const std::int32_t* r, const float* tr) {
  const int idm = getidm();
  std::string s;
  for (int i = 0; i < idm; ++i) {
    if (i > 0) s += ',';
    const char* f = nullptr;
    if (matchfrac(tr[i], f)) {
      s += f;
    } else if (std::fabs(tr[i]) > symtol) {
      std::string v = textio::fmt(tr[i] > 0.0f ? "(i1)" : "(i2)", {item(int(tr[i]))});
      if (!v.empty() && v.back() == '\n') v.pop_back();
      s += v;
    }
    for (int j = 0; j < idm; ++j) {
      const std::int32_t c = r[i + 6 * j];
      if (c == 1) {
        if (!s.empty() && s.back() != ',') s += '+';
        s += kAxes[j];
      } else if (c == -1) {
        s += '-';
        s += kAxes[j];
      }
    }
  }
  return s;
}

// Writes every operator in text form, each followed by ';', through a layout of six items per
// record.
void wtsmop(const std::int32_t* irot, const float* trn, int n) {
  std::vector<textio::Item> items;
  items.reserve(std::size_t(n > 0 ? n : 0));
  for (int k = 0; k < n; ++k) items.push_back(item(symtext(irot + 36 * k, trn + 6 * k) + ';'));
  if (!items.empty()) textio::wfmt("(6(a,1X))", items);
}

// After the text list, prints a table with per operators side by side in each block (8 for idm 3,
// 6 for 4, 5 for 5, else 4); for every row j, each operator contributes its row j entries and the
// text of its j-th translation. Example: idm = 4, n = 8 gives one block of 6 and one of 2.
void wtsymo(const std::int32_t* irot, const float* trn, int n) {
  wtsmop(irot, trn, n);
  textio::wfree({});
  const int idm = getidm();
  const int per = idm == 3 ? 8 : idm == 4 ? 6 : idm == 5 ? 5 : 4;
  std::vector<textio::Item> items;
  for (int k0 = 0; k0 < n; k0 += per) {
    const int nb = std::min(per, n - k0);
    const std::string layout =
        "(" + std::to_string(nb) + "(" + std::to_string(idm) + "i2,1X,a3,2X))";
    for (int j = 0; j < idm; ++j) {
      items.clear();
      for (int k = k0; k < k0 + nb; ++k) {
        for (int c = 0; c < idm; ++c) items.push_back(item(irot[36 * k + j + 6 * c]));
        std::string tt;
        getwtt(trn[6 * k + j], tt);
        items.push_back(item(tt));
      }
      textio::wfmt(layout, items);
    }
    textio::wfree({});
  }
}

// Column 0 of vctr is the zero vector, so the nctr centrings are read from columns 1 to nctr (v =
// 2..nctr+1 counting from 1).
void wtctr(const float* vctr, int nctr) {
  const int idm = getidm();
  textio::wfree({});
  textio::wfree({item("centering translation")});
  std::vector<textio::Item> items;
  for (int v = 2; v <= nctr + 1; ++v) {
    std::string s;
    for (int i = 0; i < idm; ++i) {
      if (i > 0) s += ',';
      std::string tt;
      getwtt(vctr[i + 6 * (v - 1)], tt);
      s += tt;
    }
    s += ";   ";
    items.push_back(item(s));
  }
  if (!items.empty()) textio::wfmt(idm == 3 ? "(5a)" : "(4a)", items);
}

// Zeroes the three wave vectors of every subsystem, then reads ndm "k=" records of three numbers
// into vector m of subsystem 1.
void rdkvec(int ndm) {
  const int nsub = records::czmtrx.nsub;
  for (int s = 1; s <= nsub; ++s)
    for (int m = 1; m <= 3; ++m)
      for (int i = 1; i <= 3; ++i) records::kwave.k[records::kwidx(i, m, s)] = 0.0f;
  for (int m = 1; m <= ndm; ++m)
    control::freadrv("k=", 3, &records::kwave.k[records::kwidx(1, m, 1)], 1);
}

namespace {

// Translation component reduced into [0, 1), a value within symtol of 1 taken as 0.
float cell01(float t) {
  float r = std::fmod(t, 1.0f);
  if (r < 0.0f) r += 1.0f;
  if (r > 1.0f - symtol) r = 0.0f;
  return r;
}

// Rotation a equals sign times rotation b.
bool samerot(const std::int32_t* a, const std::int32_t* b, int sign, int idm) {
  for (int i = 0; i < idm; ++i)
    for (int j = 0; j < idm; ++j)
      if (a[i + 6 * j] != sign * b[i + 6 * j]) return false;
  return true;
}

// (ra, ta) equals sign times (rb, tb), translations modulo 1.
bool sameop(const std::int32_t* ra, const float* ta, const std::int32_t* rb, const float* tb,
            int sign, int idm) {
  if (!samerot(ra, rb, sign, idm)) return false;
  for (int i = 0; i < idm; ++i) {
    // Differences within symtol of 0 or of 1 both count as equal.
    const float d = std::fabs(cell01(ta[i]) - cell01(sign * tb[i]));
    if (d > symtol && d < 1.0f - symtol) return false;
  }
  return true;
}

}  // namespace

namespace {

// Translations of composed operators carry the rounding of single precision.
constexpr double kTransTol = 1e-4;

// Determinant of the idm x idm integer matrix r (column stride 6), exactly
// (fraction-free elimination).
std::int64_t determinant(const std::int32_t* r, int idm) {
  std::int64_t a[6][6];
  for (int i = 0; i < idm; ++i)
    for (int j = 0; j < idm; ++j) a[i][j] = r[i + 6 * j];
  std::int64_t sign = 1, prev = 1;
  for (int k = 0; k < idm - 1; ++k) {
    if (a[k][k] == 0) {
      int p = k + 1;
      while (p < idm && a[p][k] == 0) ++p;
      if (p == idm) return 0;
      for (int j = 0; j < idm; ++j) std::swap(a[k][j], a[p][j]);
      sign = -sign;
    }
    for (int i = k + 1; i < idm; ++i)
      for (int j = k + 1; j < idm; ++j) a[i][j] = (a[i][j] * a[k][k] - a[i][k] * a[k][j]) / prev;
    prev = a[k][k];
  }
  return sign * a[idm - 1][idm - 1];
}

// An operator of the group as used: operator k, or its inverse (-R, -t)
// when sign is -1 (icent = 1).
struct Element {
  // r and t are sign times the stored rotation and translation; t is held in double so
  // translations of composed operators compare against kTransTol.
  std::int32_t r[36] = {};
  double t[6] = {};
  int k = 0, sign = 1;
};

// a - b - c is a lattice translation, c the zero vector or any centring
// translation when centring is set.
bool sametrans(const double* a, const double* b, int idm, bool centring) {
  const int nv = centring ? records::cctr.nctr + 1 : 1;
  for (int v = 0; v < nv; ++v) {
    bool same = true;
    for (int i = 0; i < idm && same; ++i) {
      const double d = a[i] - b[i] - records::cctr.vctr[i + 6 * v];
      same = std::fabs(d - std::nearbyint(d)) < kTransTol;
    }
    if (same) return true;
  }
  return false;
}

// Joins the translation texts of getwtt without their leading and trailing blanks, e.g.
// "1/2,0,1/2".
std::string ctrtext(const float* v, int idm) {
  std::string s;
  for (int i = 0; i < idm; ++i) {
    std::string t;
    getwtt(v[i], t);
    s += (i > 0 ? "," : "") + shown(t.substr(t.find_first_not_of(' ') == std::string::npos
                                                  ? 0
                                                  : t.find_first_not_of(' ')));
  }
  return s;
}

}  // namespace

// Stops the run unless the operators in sym form a group. Each rotation must have determinant 1 or
// -1; no operator may repeat another modulo lattice translations; with icent = 1 no operator may
// equal (-R, -t) of another. Every product of two elements must be among them modulo lattice and
// centring translations, and each centring must be kept by every rotation and closed under sums.
// generated changes only the wording of messages.
void checkgroup(bool generated) {
  using records::sym;
  const int idm = getidm();
  const int n = sym.nsymo;
  const std::string what = generated ? "generated symmetry operator " : "symmetry operator ";
  auto name = [&](int k) {
    return what + std::to_string(k) + " (" +
           symtext(&sym.irot[irotidx(1, 1, k, 1)], &sym.trn[trnidx(1, k, 1)]) + ")";
  };
  for (int k = 1; k <= n; ++k) {
    const std::int64_t d = determinant(&sym.irot[irotidx(1, 1, k, 1)], idm);
    if (d != 1 && d != -1)
      control::quit(name(k) + " is not unimodular: its rotation has determinant " +
                    std::to_string(d));
  }
  std::vector<Element> el;
  // sign runs 1 and then -1 only when icent = 1, so el holds the n operators and, after them,
  // their (-R, -t) counterparts.
  for (int sign = 1; sign >= (sym.icent == 1 ? -1 : 1); sign -= 2)
    for (int k = 1; k <= n; ++k) {
      Element e;
      e.k = k;
      e.sign = sign;
      for (int i = 0; i < 36; ++i) e.r[i] = sign * sym.irot[irotidx(1, 1, k, 1) + i];
      for (int i = 0; i < idm; ++i) e.t[i] = sign * double(sym.trn[trnidx(i + 1, k, 1)]);
      el.push_back(e);
    }
  auto samerot = [&](const std::int32_t* a, const std::int32_t* b) {
    for (int i = 0; i < idm; ++i)
      for (int j = 0; j < idm; ++j)
        if (a[i + 6 * j] != b[i + 6 * j]) return false;
    return true;
  };
  // Listed twice: the same operator modulo lattice translations, or an
  // operator whose inverse the centre adds already.
  for (std::size_t b = 0; b < el.size(); ++b)
    for (std::size_t a = 0; a < b; ++a) {
      // Duplicates are sought modulo lattice translations only, without centrings.
      if (!samerot(el[a].r, el[b].r) || !sametrans(el[a].t, el[b].t, idm, false)) continue;
      if (el[a].sign == el[b].sign)
        control::quit(name(el[b].k) + " repeats operator " + std::to_string(el[a].k));
      // With different signs el[a] comes from the first half and el[b] is (-R, -t) of another
      // operator, so operator el[a].k equals that counterpart of el[b].k.
      control::quit(name(el[a].k) + " is the inverse of operator " + std::to_string(el[b].k) +
                    ", which icent= 1 adds itself: leave it out or set icent= 0");
    }
  auto describe = [&](const Element& e) {
    return (e.sign < 0 ? "the inverse of " : "") + name(e.k);
  };
  // Closed under composition modulo lattice and centring translations.
  for (const Element& a : el)
    for (const Element& b : el) {
      // c is a applied after b: rotation Ra * Rb, translation ta + Ra * tb.
      Element c;
      for (int i = 0; i < idm; ++i) {
        c.t[i] = a.t[i];
        for (int j = 0; j < idm; ++j) {
          std::int32_t s = 0;
          for (int m = 0; m < idm; ++m) s += a.r[i + 6 * m] * b.r[m + 6 * j];
          c.r[i + 6 * j] = s;
          c.t[i] += a.r[i + 6 * j] * b.t[j];
        }
      }
      bool found = false;
      for (const Element& e : el)
        if (samerot(c.r, e.r) && sametrans(c.t, e.t, idm, true)) {
          found = true;
          break;
        }
      if (!found) {
        float t[6] = {};
        // The missing product is shown with its translation brought into [0, 1).
        for (int i = 0; i < idm; ++i) t[i] = float(c.t[i] - std::floor(c.t[i]));
        control::quit("the symmetry operators are not closed: " + describe(a) + " after " +
                      describe(b) + " gives " + symtext(c.r, t) + ", which is not among them");
      }
    }
  // The centring translations: kept by every rotation, and closed under sums.
  const auto& cc = records::cctr;
  for (int v = 1; v <= cc.nctr; ++v) {
    // Centring v lies in column v of vctr, since column 0 is the zero vector.
    const float* cv = &cc.vctr[6 * v];
    auto among = [&](const double* w) {
      double z[6] = {};
      return sametrans(w, z, idm, true);
    };
    for (const Element& e : el) {
      double w[6] = {};
      for (int i = 0; i < idm; ++i)
        for (int j = 0; j < idm; ++j) w[i] += e.r[i + 6 * j] * double(cv[j]);
      if (!among(w))
        control::quit("centering translation " + std::to_string(v) + " (" + ctrtext(cv, idm) +
                      ") is not kept by " + describe(e));
    }
    // u runs up to v, so twice a centring is tested too: for (1/2,1/2,1/2) the sum (1,1,1) is a
    // lattice vector and passes.
    for (int u = 1; u <= v; ++u) {
      double w[6] = {};
      for (int i = 0; i < idm; ++i) w[i] = double(cv[i]) + cc.vctr[6 * u + i];
      if (!among(w))
        control::quit("the centering translations are not closed: " + std::to_string(u) + " (" +
                      ctrtext(&cc.vctr[6 * u], idm) + ") and " + std::to_string(v) + " (" +
                      ctrtext(cv, idm) + ") add to none of them");
    }
  }
}

// True when (r, t) is among the operators modulo lattice and centring translations, including (-R,
// -t) forms when icent = 1. With rotonly only the rotation is compared, and -R of each operator
// counts too, whatever icent is.
bool ingroup(const std::int32_t* r, const float* t, bool rotonly) {
  using records::sym;
  const int idm = getidm();
  double tt[6] = {};
  for (int i = 0; i < idm; ++i) tt[i] = t[i];
  for (int sign = 1; sign >= (sym.icent == 1 || rotonly ? -1 : 1); sign -= 2)
    for (int k = 1; k <= sym.nsymo; ++k) {
      const std::int32_t* rk = &sym.irot[irotidx(1, 1, k, 1)];
      bool same = true;
      for (int i = 0; i < idm && same; ++i)
        for (int j = 0; j < idm && same; ++j) same = r[i + 6 * j] == sign * rk[i + 6 * j];
      if (!same) continue;
      if (rotonly) return true;
      double tk[6] = {};
      for (int i = 0; i < idm; ++i) tk[i] = sign * double(sym.trn[trnidx(i + 1, k, 1)]);
      if (sametrans(tt, tk, idm, true)) return true;
    }
  return false;
}

// Replaces the group by a centrosymmetric form, first saving the full group in symstruct, where
// isabsent finds it. Each translation becomes its difference from the first operator with the same
// rotation, so the first of each rotation loses its translation: "-x,y+1/2,-z" becomes "-x,y,-z".
// Operators that then repeat, or equal (-R, -t) of a kept one when the centre is new, are dropped;
// icent is set to 1 and subsystem copies are rebuilt. The return value says whether anything
// changed.
bool pattersongroup() {
  using records::sym;
  records::symstruct = sym;
  const int idm = getidm();
  const int nsymo = sym.nsymo;
  const bool newcentre = sym.icent != 1;
  std::int32_t rot[36 * records::kMaxSymo];
  float trn[6 * records::kMaxSymo];
  int n = 0;
  bool changed = newcentre;
  for (int k = 1; k <= nsymo; ++k) {
    const std::int32_t* r = &sym.irot[irotidx(1, 1, k, 1)];
    const float* t = &sym.trn[trnidx(1, k, 1)];
    int first = k;  // the first operator with this rotation
    for (int m = 1; m < k && first == k; ++m)
      if (samerot(&sym.irot[irotidx(1, 1, m, 1)], r, 1, idm)) first = m;
    const float* t0 = &sym.trn[trnidx(1, first, 1)];
    float c[6] = {};
    for (int i = 0; i < idm; ++i) c[i] = cell01(t[i] - t0[i]);
    bool repeat = false;
    for (int m = 0; m < n && !repeat; ++m)
      repeat = sameop(&rot[36 * m], &trn[6 * m], r, c, 1, idm) ||
               (newcentre && sameop(&rot[36 * m], &trn[6 * m], r, c, -1, idm));
    // changed holds once any kept translation differs from the stored one, e.g. 0.5 reduced to 0.
    for (int i = 0; i < idm && !changed; ++i) changed = std::fabs(c[i] - t[i]) > 0.0f;
    if (repeat) {
      changed = true;
      continue;
    }
    for (int i = 0; i < 36; ++i) rot[36 * n + i] = r[i];
    for (int i = 0; i < 6; ++i) trn[6 * n + i] = i < idm ? c[i] : 0.0f;
    ++n;
  }
  for (int k = 1; k <= n; ++k) {
    for (int i = 0; i < 36; ++i) sym.irot[irotidx(1, 1, k, 1) + i] = rot[36 * (k - 1) + i];
    for (int i = 0; i < 6; ++i) sym.trn[trnidx(1, k, 1) + i] = trn[6 * (k - 1) + i];
  }
  sym.nsymo = n;
  sym.icent = 1;
  // The copies for subsystems 2 and up are derived again from subsystem 1, since the list and its
  // length changed.
  for (int s = 2; s <= records::czmtrx.nsub; ++s)
    for (int k = 1; k <= n; ++k) {
      getzrz(s, &sym.irot[irotidx(1, 1, k, 1)], &sym.irot[irotidx(1, 1, k, s)]);
      getzx(s, &sym.trn[trnidx(1, k, 1)], &sym.trn[trnidx(1, k, s)]);
    }
  return changed;
}

// Uses the saved structure group when pattersongroup has stored one. A centring v makes h absent
// when h·v is not whole: for (1/2,1/2,1/2) and h = (1,0,0) the phase is 0.5. An operator with
// translation t makes h absent when h R = h (or h R = -h for the (-R, -t) form when icent = 1) and
// h·t is not whole: for "-x,y+1/2,-z", h = (0,k,0) is fixed and k/2 is whole only for even k.
bool isabsent(const std::int32_t* h) {
  const records::Sym& g = records::symstruct.nsymo > 0 ? records::symstruct : records::sym;
  const int idm = getidm();
  // Translations are fractions of small denominators held in float32: a
  // phase shift is whole when it is within far less than 1/48 of an integer.
  const auto shifted = [&](const float* t, int sign) {
    double p = 0.0;
    for (int i = 0; i < idm; ++i) p += double(h[i]) * double(t[i]);
    p *= sign;
    return std::fabs(p - std::nearbyint(p)) > 1e-3;
  };
  for (int v = 2; v <= records::cctr.nctr + 1; ++v)
    if (shifted(&records::cctr.vctr[6 * (v - 1)], 1)) return true;
  for (int k = 1; k <= g.nsymo; ++k) {
    // Without a translation an operator shifts no phase: only the others
    // are tried (in a symmorphic group, none).
    const float* t = &g.trn[records::trnidx(1, k, 1)];
    if (std::all_of(t, t + idm, [](float v) { return v == 0.0f; })) continue;
    const std::int32_t* r = &g.irot[records::irotidx(1, 1, k, 1)];
    for (int q = 0; q <= (g.icent == 1 ? 1 : 0); ++q) {
      const int sign = q == 1 ? -1 : 1;
      bool fixed = true;
      for (int i = 0; i < idm && fixed; ++i) {
        std::int64_t acc = 0;
        // acc is component i of the row vector h R, taken from column i of the rotation.
        for (int j = 0; j < idm; ++j) acc += std::int64_t(h[j]) * r[j + 6 * i];
        fixed = sign * acc == h[i];
      }
      if (fixed && shifted(&g.trn[records::trnidx(1, k, 1)], sign)) return true;
    }
  }
  return false;
}

// Reads and range-checks the header values, then the wave vectors, then the centrings and
// operators as text. With ige = 1 the operators read are generators and the group is built from
// them; checkgroup then runs on the result and each subsystem gets its own copy through zmtrx.
void rdsymo(int /*mode*/) {
  using records::cctr;
  using records::sym;
  std::int32_t ndm = 0, nsymo = 0, icent = 0, ige = 0, nctr = 0;
  control::freadi("ndm=", 1, ndm, 1);
  control::freadi("nsymo=", 1, nsymo, 0);
  control::freadi("icent=", 1, icent, 0);
  control::freadi("ige=", 1, ige, 0);
  control::freadi("nctr=", 1, nctr, 0);
  const bool detail = detail::wflag(3) == 1;
  if (detail)
    textio::wfmt("('ndm=',i2,2X,'nsymo=',i3,2X,'icent=',i2,2X,'ige=',i2,2X,'nctr=',i2)",
                 {item(ndm), item(nsymo), item(icent), item(ige), item(nctr)});
  if (ndm < 0 || ndm > records::kMaxNdm) control::quit("ndm must be 0 to 3", control::keyline("ndm="));
  if (ige == 1) {
    if (nsymo < 0 || nsymo > records::kMaxGen)
      control::quit("nsymo must be 0 to 5 generating elements with ige=1",
                    control::keyline("nsymo="));
  } else if (nsymo < 1 || nsymo > records::kMaxSymo) {
    control::quit("nsymo must be 1 to 48", control::keyline("nsymo="));
  }
  if (nctr < 0 || nctr > records::kMaxCtr)
    control::quit("nctr must be 0 to 48", control::keyline("nctr="));
  if (icent != 0 && icent != 1) control::quit("icent must be 0 or 1", control::keyline("icent="));
  records::cdim.third = 0;
  setndm(ndm);
  sym.nsymo = nsymo;
  sym.icent = icent;
  cctr.nctr = nctr;
  setsym();

  rdkvec(ndm);
  if (detail && ndm > 0) {
    textio::wfmt("(a)", {item("basic wavevectors")});
    for (int m = 1; m <= ndm; ++m) {
      const float* k = &records::kwave.k[records::kwidx(1, m, 1)];
      textio::wfmt(
          "('wavevector k',i1,3X,3f9.6,3X,'icorc=',i3,2X,'ilm=',i3,2X,a2,'commensurate')",
          {item(m), item(k[0]), item(k[1]), item(k[2]), item(0), item(1), item("  ")});
    }
  }

  // Column 0 of vctr becomes the zero vector that sametrans, wtctr and isabsent rely on.
  for (int i = 0; i < 6; ++i) cctr.vctr[i] = 0.0f;
  // parseop reads getidm(), so idm must be set before the decode calls below.
  setidm(ndm + 3);

  if (nctr > 0) {
    std::string dummy;
    control::freadc("centering translation", 0, dummy, 1);
    for (int k = 1; k <= nctr; ++k)
      decod1(detail::rdline("centering translations"), cctr.vctr + 6, k);
  }
  {
    std::string dummy;
    control::freadc("symmetry operator", 0, dummy, 1);
  }
  textio::wfree({item("before nsymo loop")});
  for (int k = 1; k <= nsymo; ++k)
    decode(detail::rdline("symmetry operators"), sym.irot, sym.trn, k);
  textio::wfree({item("after nsymo loop")});

  if (detail) {
    if (nctr > 0) wtctr(cctr.vctr, nctr);
    textio::wfmt("(a)", {item(std::string("symmetry operation") + std::string(10, ' ') +
                              (icent == 1 ? "centrosymmetric" : "noncentrosymmetric"))});
    if (ige == 1) textio::wfmt("(a)", {item("generating elements")});
    textio::wfree({});
    wtsymo(sym.irot, sym.trn, nsymo);
  }

  // The identity becomes operator 1 with n = 1; for a generator W of order o, operators
  // (p-1)n+1..pn are W times operators (p-2)n+1..(p-1)n, so block p holds W^(p-1) times the group
  // so far, and n grows by o. Generators of orders 2 and 4 give 1, then 2, then 8 operators;
  // checkgroup afterwards refuses a result that repeats operators or is not closed.
  if (ige == 1) {
    const int idm = getidm();
    std::int32_t order[records::kMaxGen] = {};
    ordr(sym.irot, order, nsymo);
    bool bad = false;
    // Orders above 6 are only reported here; order 8, meaning no power up to the seventh is the
    // identity, stops the run below.
    for (int g = 0; g < nsymo; ++g) bad = bad || order[g] > 6;
    if (bad) {
      std::vector<textio::Item> items{item("  order: ")};
      for (int g = 0; g < nsymo; ++g) items.push_back(item(order[g]));
      textio::wfmt("('error in symmetry operator ?',a,24i3)", items);
    }
    for (int g = 0; g < nsymo; ++g)
      if (order[g] > 7)
        control::quit("generating element " + std::to_string(g + 1) +
                          " has no order up to 7: the group cannot be built",
                      control::keyline("ige="));
    // The generators are copied out because building the group overwrites sym.irot and sym.trn
    // from slot 1.
    std::int32_t gr[36 * records::kMaxGen];
    float gt[6 * records::kMaxGen];
    for (int i = 0; i < 36 * nsymo; ++i) gr[i] = sym.irot[i];
    for (int i = 0; i < 6 * nsymo; ++i) gt[i] = sym.trn[i];
    for (int i = 0; i < 36; ++i) sym.irot[i] = 0;
    for (int i = 0; i < 6; ++i) sym.trn[i] = 0.0f;
    for (int i = 0; i < idm; ++i) sym.irot[i + 6 * i] = 1;
    int n = 1;
    for (int g = 1; g <= nsymo; ++g) {
      const int o = order[g - 1];
      // The bound is checked before a generator's blocks are written, so no slot past kMaxSymo is
      // touched.
      if (n * o > records::kMaxSymo)
        control::quit("the generated group has more than 48 operators", control::keyline("ige="));
      for (int p = 2; p <= o; ++p)
        for (int q = 1; q <= n; ++q) mpso(gr, gt, g, sym.irot, sym.trn, (p - 2) * n + q, (p - 1) * n + q);
      n *= o;
    }
    sym.nsymo = n;
    if (detail) {
      textio::wfmt("(a)", {item("symmetry operators generated by generating elements")});
      textio::wfree({});
      wtsymo(sym.irot, sym.trn, n);
    }
  }

  checkgroup(ige == 1);

  const int nsub = records::czmtrx.nsub;
  // zmtrx is checked before getzrz and getzx index with it.
  if (nsub > 1) checkzmtrx(records::czmtrx.zmtrx, nsub);
  for (int s = 2; s <= nsub; ++s) {
    textio::wfree({item("substructure"), item(s)});
    for (int k = 1; k <= sym.nsymo; ++k) {
      getzrz(s, &sym.irot[irotidx(1, 1, k, 1)], &sym.irot[irotidx(1, 1, k, s)]);
      getzx(s, &sym.trn[trnidx(1, k, 1)], &sym.trn[trnidx(1, k, s)]);
    }
    wtsymo(&sym.irot[irotidx(1, 1, 1, s)], &sym.trn[trnidx(1, 1, s)], sym.nsymo);
  }
}

}  // namespace ssmem::crystal
