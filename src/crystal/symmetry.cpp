#include "crystal/symmetry.h"

#include <cmath>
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

constexpr char kAxes[] = "xyztuv";
constexpr int kTextLen = 30;  // operator and centring lines
constexpr int kCompLen = 20;  // one comma-separated component

// Splits a 30-column text into idm components; false when a comma is missing.
bool split(std::string_view text, int idm, std::string_view* comp) {
  std::size_t start = 0;
  for (int i = 0; i < idm; ++i) {
    std::size_t end;
    if (i == idm - 1) {
      end = text.size();
    } else {
      end = text.find(',', start);
      if (end == std::string_view::npos) return false;
    }
    comp[i] = text.substr(start, std::min(end - start, std::size_t(kCompLen)));
    start = end + 1;
  }
  return true;
}

std::string shown(std::string_view text) {
  std::size_t n = text.find_last_not_of(' ');
  return std::string(text.substr(0, n == std::string_view::npos ? 0 : n + 1));
}

// The fraction n/d around the first "/" of c (at q), negated when the
// character two places before it is "-". what names the line for messages.
float fraction(std::string_view c, std::size_t q, std::string_view what, std::string_view text) {
  auto isdigit = [](char ch) { return ch >= '0' && ch <= '9'; };
  if (q == 0 || q + 1 >= c.size() || !isdigit(c[q - 1]) || !isdigit(c[q + 1]))
    control::badvalue("incorrect fraction in " + std::string(what) + ": " + shown(text));
  const int num = c[q - 1] - '0';
  const int den = c[q + 1] - '0';
  if (den == 0) control::badvalue("zero denominator in " + std::string(what) + ": " + shown(text));
  float t = float(num) / float(den);
  if (q >= 2 && c[q - 2] == '-') t = -t;
  return t;
}

std::string fit(std::string_view text) {
  std::string t(text.substr(0, std::min(text.size(), std::size_t(kTextLen))));
  t.resize(kTextLen, ' ');
  return t;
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

void decode(std::string_view text, std::int32_t* irot, float* trn, int k) {
  const std::string t = fit(text);
  const int idm = getidm();
  std::string_view comp[6];
  if (!split(t, idm, comp)) control::quit(" incorrect symmetry operation", control::thisline(),
                  "an operator has " + std::to_string(idm) + " components separated by commas");
  std::int32_t* r = irot + 36 * (k - 1);
  float* tr = trn + 6 * (k - 1);
  for (int i = 0; i < idm; ++i) {
    const std::string_view c = comp[i];
    for (int j = 0; j < 6; ++j) r[i + 6 * j] = 0;
    tr[i] = 0.0f;
    for (int j = 0; j < idm; ++j) {
      const std::size_t p = c.find(kAxes[j]);
      if (p == std::string_view::npos) continue;
      int v = 0;
      if (p == 0) {
        v = 1;
      } else {
        const char b = c[p - 1];
        if (b == '+') v = 1;
        else if (b == '-') v = -1;
        else if (b == '2') v = (p >= 2 && c[p - 2] == '-') ? -2 : 2;
      }
      r[i + 6 * j] = v;
    }
    const std::size_t q = c.find('/');
    if (q != std::string_view::npos) tr[i] = fraction(c, q, "symmetry operation", t);
  }
}

void decod1(std::string_view text, float* vctr, int k) {
  const std::string t = fit(text);
  const int idm = getidm();
  std::string_view comp[6];
  if (!split(t, idm, comp)) control::quit(" incorrect centering translation", control::thisline(),
                  "a translation has " + std::to_string(idm) + " components separated by commas");
  float* v = vctr + 6 * (k - 1);
  for (int i = 0; i < idm; ++i) {
    const std::size_t q = comp[i].find('/');
    v[i] = q == std::string_view::npos ? 0.0f : fraction(comp[i], q, "centering translation", t);
  }
}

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

void getwtt(float t, std::string& text) {
  static const float v[] = {0.0f,     1.0f / 2, 1.0f / 3, 2.0f / 3,
                            1.0f / 4, 3.0f / 4, 1.0f / 6, 5.0f / 6};
  static const char* const s[] = {nullptr, "1/2", "1/3", "2/3", "1/4", "3/4", "1/6", "5/6"};
  float r = std::fmod(t, 1.0f);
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

void wtsmop(const std::int32_t* irot, const float* trn, int n) {
  const int idm = getidm();
  std::vector<textio::Item> items;
  items.reserve(std::size_t(n > 0 ? n : 0));
  for (int k = 0; k < n; ++k) {
    const std::int32_t* r = irot + 36 * k;
    const float* tr = trn + 6 * k;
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
    s += ';';
    items.push_back(item(s));
  }
  if (!items.empty()) textio::wfmt("(6(a,1X))", items);
}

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
    const float d = std::fabs(cell01(ta[i]) - cell01(sign * tb[i]));
    if (d > symtol && d < 1.0f - symtol) return false;
  }
  return true;
}

}  // namespace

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
  for (int s = 2; s <= records::czmtrx.nsub; ++s)
    for (int k = 1; k <= n; ++k) {
      getzrz(s, &sym.irot[irotidx(1, 1, k, 1)], &sym.irot[irotidx(1, 1, k, s)]);
      getzx(s, &sym.trn[trnidx(1, k, 1)], &sym.trn[trnidx(1, k, s)]);
    }
  return changed;
}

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
    const std::int32_t* r = &g.irot[records::irotidx(1, 1, k, 1)];
    for (int q = 0; q <= (g.icent == 1 ? 1 : 0); ++q) {
      const int sign = q == 1 ? -1 : 1;
      bool fixed = true;
      for (int i = 0; i < idm && fixed; ++i) {
        std::int64_t acc = 0;
        for (int j = 0; j < idm; ++j) acc += std::int64_t(h[j]) * r[j + 6 * i];
        fixed = sign * acc == h[i];
      }
      if (fixed && shifted(&g.trn[records::trnidx(1, k, 1)], sign)) return true;
    }
  }
  return false;
}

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

  for (int i = 0; i < 6; ++i) cctr.vctr[i] = 0.0f;
  setidm(ndm + 3);

  if (nctr > 0) {
    std::string dummy;
    control::freadc("centering translation", 0, dummy, 1);
    for (int k = 1; k <= nctr; ++k)
      decod1(detail::rdline(kTextLen, "centering translations"), cctr.vctr + 6, k);
  }
  {
    std::string dummy;
    control::freadc("symmetry operator", 0, dummy, 1);
  }
  textio::wfree({item("before nsymo loop")});
  for (int k = 1; k <= nsymo; ++k)
    decode(detail::rdline(kTextLen, "symmetry operators"), sym.irot, sym.trn, k);
  textio::wfree({item("after nsymo loop")});

  if (detail) {
    if (nctr > 0) wtctr(cctr.vctr, nctr);
    textio::wfmt("(a)", {item(std::string("symmetry operation") + std::string(10, ' ') +
                              (icent == 1 ? "centrosymmetric" : "noncentrosymmetric"))});
    if (ige == 1) textio::wfmt("(a)", {item("generating elements")});
    textio::wfree({});
    wtsymo(sym.irot, sym.trn, nsymo);
  }

  if (ige == 1) {
    const int idm = getidm();
    std::int32_t order[records::kMaxGen] = {};
    ordr(sym.irot, order, nsymo);
    bool bad = false;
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

  const int nsub = records::czmtrx.nsub;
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
