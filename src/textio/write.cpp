// Column-notation and free-form writers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>

#include "textio/layout.h"
#include "textio/textio.h"

namespace ssmem::textio {

namespace {

std::ostream* g_listing = nullptr;

// Scratch for digit strings; grows once to the widest field seen.
std::string& scratch(std::size_t n) {
  thread_local std::string s;
  if (s.size() < n) s.resize(n);
  return s;
}

// 10^w, exact for the widths of real layouts.
double tenpow(int w) {
  static const double t[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  return w <= 22 ? t[w] : std::pow(10.0, w);
}

void stars(std::string& f, int w) { f.assign(static_cast<std::size_t>(w), '*'); }

// Right-justifies `body` (with an optional minus sign) in w columns, or w
// asterisks when it does not fit; w == 0 means the minimal width.
void justify(std::string& f, int w, bool neg, const char* body, std::size_t n) {
  std::size_t len = n + (neg ? 1 : 0);
  if (w > 0 && len > static_cast<std::size_t>(w)) return stars(f, w);
  f.clear();
  if (w > 0) f.append(static_cast<std::size_t>(w) - len, ' ');
  if (neg) f.push_back('-');
  f.append(body, n);
}

bool nonfinite(std::string& f, int w, double v) {
  if (std::isfinite(v)) return false;
  const char* t;
  if (std::isnan(v)) {
    t = "NaN";
  } else if (w == 0 || w >= 9 || (w >= 8 && v > 0)) {
    t = v > 0 ? "Infinity" : "-Infinity";
  } else {
    t = v > 0 ? "Inf" : "-Inf";
  }
  std::size_t n = std::strlen(t);
  justify(f, w, false, t, n);
  return true;
}

void edit_i(std::string& f, std::int64_t v, int w, int m) {
  char buf[48];
  bool neg = v < 0;
  std::uint64_t a = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  char* e = std::to_chars(buf + 24, buf + sizeof buf, a).ptr;
  char* b = buf + 24;
  if (m == 0 && a == 0) {
    // iW.0 of zero is all blanks.
    f.assign(static_cast<std::size_t>(w), ' ');
    return;
  }
  if (m > 0) {
    if (m > 24) return stars(f, w > 0 ? w : m);
    while (e - b < m) *--b = '0';
  }
  justify(f, w, neg, b, static_cast<std::size_t>(e - b));
}

// The digits of |v| rounded to d decimals, as to_chars writes them, when v
// is a single-precision value and d at most 9: its 24-bit significand times
// 10^d is then exact in double precision, and rounding that product to an
// integer (ties to even) rounds as to_chars does. The usual reals of the
// listing take this path; nullptr for the others.
char* fixeddigits(double a, int d, char* b) {
  constexpr double limit = 9007199254740992.0;  // 2^53
  if (d > 9 || a != static_cast<double>(static_cast<float>(a))) return nullptr;
  const double x = a * tenpow(d);
  if (!(x < limit)) return nullptr;
  std::uint64_t n = static_cast<std::uint64_t>(std::nearbyint(x));
  char digits[24];
  char* const e = digits + sizeof digits;
  char* q = e;
  do {
    *--q = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  // At least one digit before the point.
  while (e - q < d + 1) *--q = '0';
  const std::size_t whole = static_cast<std::size_t>(e - q - d);
  std::memcpy(b, q, whole);
  char* out = b + whole;
  if (d > 0) {
    *out++ = '.';
    std::memcpy(out, q + whole, static_cast<std::size_t>(d));
    out += d;
  }
  return out;
}

void edit_f(std::string& f, double v, int w, int d) {
  if (nonfinite(f, w, v)) return;
  bool neg = std::signbit(v);
  double a = std::fabs(v);
  if (w > 0 && (d + 1 > w || a >= tenpow(w))) return stars(f, w);
  std::string& s = scratch(static_cast<std::size_t>(d) + 330);
  char* b = s.data();
  char* e = fixeddigits(a, d, b);
  if (e == nullptr) e = std::to_chars(b, b + s.size(), a, std::chars_format::fixed, d).ptr;
  if (d == 0) *e++ = '.';
  bool allzero = true;
  for (char* q = b; q < e; ++q)
    if (*q >= '1' && *q <= '9') {
      allzero = false;
      break;
    }
  if (allzero) neg = false;
  std::size_t n = static_cast<std::size_t>(e - b);
  // The 0 before the point goes when there is no room, and in the
  // minimal-width form.
  if (d > 0 && b[0] == '0' && (w == 0 || n + (neg ? 1 : 0) > static_cast<std::size_t>(w))) {
    ++b;
    --n;
  }
  justify(f, w, neg, b, n);
}

// Significant digits of |v| rounded to nd digits, with the decimal exponent
// of the form 0.d1d2...: |v| ~ 0.digits * 10^exp.
int sigdigits(double a, int nd, char* digits) {
  if (a == 0) {
    std::memset(digits, '0', static_cast<std::size_t>(nd));
    return 0;
  }
  std::string& s = scratch(static_cast<std::size_t>(nd) + 40);
  char* b = s.data();
  char* e = std::to_chars(b, b + s.size(), a, std::chars_format::scientific, nd - 1).ptr;
  int k = 0;
  digits[k++] = b[0];
  char* q = b + 1;
  if (*q == '.') ++q;
  while (q < e && *q != 'e') digits[k++] = *q++;
  int x = 0;
  std::from_chars(q + 1 + (q[1] == '+'), e, x);
  return x + 1;
}

void edit_e(std::string& f, double v, int w, int d) {
  if (nonfinite(f, w, v)) return;
  double a = std::fabs(v);
  bool neg = std::signbit(v) && a != 0;
  if (d + 5 > w) return stars(f, w);  // ".dddE+xx" cannot fit
  thread_local std::string body;
  body.resize(static_cast<std::size_t>(d) + 8);
  char* p = body.data();
  *p++ = '0';
  *p++ = '.';
  int x = sigdigits(a, d, p);
  p += d;
  int ax = x < 0 ? -x : x;
  if (ax <= 99) *p++ = 'E';
  *p++ = x < 0 ? '-' : '+';
  if (ax > 99) *p++ = static_cast<char>('0' + ax / 100);
  *p++ = static_cast<char>('0' + ax / 10 % 10);
  *p++ = static_cast<char>('0' + ax % 10);
  const char* b = body.data();
  std::size_t n = static_cast<std::size_t>(p - b);
  if (n + (neg ? 1 : 0) > static_cast<std::size_t>(w)) {
    ++b;
    --n;
  }
  justify(f, w, neg, b, n);
}

void edit_g(std::string& f, double v, int w, int d) {
  if (nonfinite(f, w, v)) return;
  double a = std::fabs(v);
  int k;
  if (a == 0) {
    k = 1;
  } else {
    thread_local std::string digits;
    digits.resize(static_cast<std::size_t>(d));
    k = sigdigits(a, d, digits.data());
  }
  if (k >= 0 && k <= d && w > 4) {
    edit_f(f, v, w - 4, d - k);
    if (f[0] == '*') return stars(f, w);
    f.append(4, ' ');
  } else {
    edit_e(f, v, w, d);
  }
}

void edit_a(std::string& f, std::string_view t, int w) {
  if (w < 0) {
    f.assign(t);
  } else if (static_cast<std::size_t>(w) <= t.size()) {
    f.assign(t.substr(0, static_cast<std::size_t>(w)));
  } else {
    f.assign(static_cast<std::size_t>(w) - t.size(), ' ');
    f.append(t);
  }
}

// Free-form magnitude of a non-negative finite value: nine significant
// digits, the shorter of fixed and exponent form (fixed on a tie).
void freemag(std::string& f, double a) {
  f.clear();
  if (a == 0) {
    f = "0.";
    return;
  }
  char dg[16];
  int x = sigdigits(a, 9, dg) - 1;  // a ~ d1.d2... * 10^x
  int n = 9;
  while (n > 1 && dg[n - 1] == '0') --n;
  // exponent form: d1.rest E+xx
  int ax = x < 0 ? -x : x;
  int elen = 2 + (n - 1) + 2 + (ax > 99 ? 3 : 2);
  // fixed form
  int flen;
  if (x >= 0)
    flen = (n <= x + 1) ? x + 2 : n + 1;
  else
    flen = 2 + (-x - 1) + n;
  if (flen <= elen) {
    if (x >= 0) {
      if (n <= x + 1) {
        f.append(dg, static_cast<std::size_t>(n));
        f.append(static_cast<std::size_t>(x + 1 - n), '0');
        f.push_back('.');
      } else {
        f.append(dg, static_cast<std::size_t>(x + 1));
        f.push_back('.');
        f.append(dg + x + 1, static_cast<std::size_t>(n - x - 1));
      }
    } else {
      f.append("0.");
      f.append(static_cast<std::size_t>(-x - 1), '0');
      f.append(dg, static_cast<std::size_t>(n));
    }
  } else {
    f.push_back(dg[0]);
    f.push_back('.');
    f.append(dg + 1, static_cast<std::size_t>(n - 1));
    f.push_back('E');
    f.push_back(x < 0 ? '-' : '+');
    if (ax > 99) f.push_back(static_cast<char>('0' + ax / 100));
    f.push_back(static_cast<char>('0' + ax / 10 % 10));
    f.push_back(static_cast<char>('0' + ax % 10));
  }
}

// The free-form text of one item, without the leading blank of numbers.
void freeitem(std::string& f, const Item& it) {
  if (auto* i = std::get_if<std::int64_t>(&it)) {
    char buf[24];
    f.assign(buf, std::to_chars(buf, buf + sizeof buf, *i).ptr);
    return;
  }
  if (auto* s = std::get_if<std::string>(&it)) {
    f = *s;
    return;
  }
  double v = std::holds_alternative<float>(it) ? static_cast<double>(std::get<float>(it))
                                               : std::get<double>(it);
  if (std::isnan(v)) {
    f = " NaN";
  } else if (std::isinf(v)) {
    f = v > 0 ? " Infinity" : "-Infinity";
  } else {
    freemag(f, std::fabs(v));
    bool neg = std::signbit(v) && v != 0;
    f.insert(f.begin(), neg ? '-' : ' ');
  }
}

double realof(const Item& it) {
  switch (it.index()) {
    case 0:
      return static_cast<double>(std::get<std::int64_t>(it));
    case 1:
      return static_cast<double>(std::get<float>(it));
    default:
      return std::get<double>(it);
  }
}

struct Writer {
  std::span<const Item> items;
  std::string& out;
  std::size_t next = 0;
  std::size_t linestart;
  std::size_t pos = 0;  // column within the line, 0-based
  bool dollar = false;
  std::string field;

  Writer(std::span<const Item> it, std::string& o) : items(it), out(o), linestart(o.size()) {}

  void endline() {
    out.push_back('\n');
    linestart = out.size();
    pos = 0;
    dollar = false;
  }

  void put(const char* t, std::size_t n) {
    std::size_t cur = out.size() - linestart;
    if (pos > cur) {
      out.append(pos - cur, ' ');
      cur = pos;
    }
    if (pos == cur) {
      out.append(t, n);
    } else {
      // Tabbed back over written text: overwrite, then extend.
      std::size_t over = std::min(n, cur - pos);
      std::memcpy(out.data() + linestart + pos, t, over);
      out.append(t + over, n - over);
    }
    pos += n;
  }

  void edit(const detail::Node& nd, const Item& it) {
    using detail::Op;
    if (auto* s = std::get_if<std::string>(&it)) {
      edit_a(field, *s, nd.op == Op::A ? nd.w : (nd.w > 0 ? nd.w : -1));
    } else if (nd.op == Op::A) {
      freeitem(field, it);
      std::size_t b = field.find_first_not_of(' ');
      field.erase(0, b == std::string::npos ? field.size() : b);
      if (nd.w >= 0) {
        std::string t = field;
        edit_a(field, t, nd.w);
      }
    } else if (nd.op == Op::I) {
      std::int64_t v;
      if (auto* i = std::get_if<std::int64_t>(&it)) {
        v = *i;
      } else {
        // A real under an integer descriptor: its integer part.
        double r = realof(it);
        if (!(std::fabs(r) < 9.2e18)) {
          if (nd.w > 0) stars(field, nd.w);
          else field = "*";
          put(field.data(), field.size());
          return;
        }
        v = static_cast<std::int64_t>(r);
      }
      edit_i(field, v, nd.w, nd.d);
    } else {
      double v = realof(it);
      if (nd.op == Op::F) edit_f(field, v, nd.w, nd.d);
      else if (nd.op == Op::E) edit_e(field, v, nd.w, nd.d);
      else edit_g(field, v, nd.w, nd.d);
    }
    put(field.data(), field.size());
  }

  // Runs the nodes from `from`; false when output has terminated.
  bool run(const std::vector<detail::Node>& nodes, std::size_t from) {
    using detail::Op;
    for (std::size_t k = from; k < nodes.size(); ++k) {
      const detail::Node& nd = nodes[k];
      switch (nd.op) {
        case Op::I:
        case Op::F:
        case Op::E:
        case Op::G:
        case Op::A:
          for (int r = 0; r < nd.rep; ++r) {
            if (next >= items.size()) return false;
            edit(nd, items[next++]);
          }
          break;
        case Op::Lit:
          for (int r = 0; r < nd.rep; ++r) put(nd.text.data(), nd.text.size());
          break;
        case Op::X:
        case Op::TR:
        case Op::T:
        case Op::TL:
          detail::tab(nd, pos);
          break;
        case Op::Slash:
          for (int r = 0; r < nd.rep; ++r) endline();
          break;
        case Op::Dollar:
          dollar = true;
          break;
        case Op::Colon:
          if (next >= items.size()) return false;
          break;
        case Op::Group:
          for (int r = 0; r < nd.rep; ++r)
            if (!run(nd.children, 0)) return false;
          break;
      }
    }
    return true;
  }

  void write(const detail::Layout& lay) {
    if (run(lay.top, 0)) {
      // Reversion: a reverted part without data descriptors could never
      // take the remaining items, so they are dropped.
      while (next < items.size() && lay.revertdata) {
        endline();
        if (!run(lay.top, lay.revert)) break;
      }
    }
    // Blanks of a trailing nX are never written, even on a line left open.
    if (!dollar) endline();
  }
};

void appendfmt(std::string& out, std::string_view layout, std::span<const Item> items) {
  const detail::Layout& lay = detail::cached(layout);
  Writer w(items, out);
  w.write(lay);
}

void appendfree(std::string& out, std::span<const Item> items) {
  thread_local std::string f;
  std::size_t c = 0;  // characters on the current line
  for (const Item& it : items) {
    freeitem(f, it);
    bool text = std::holds_alternative<std::string>(it);
    if (text && c == 0) f.insert(f.begin(), ' ');
    else if (!text) f.insert(f.begin(), ' ');
    if (c > 0 && c + f.size() >= 80) {
      out.push_back('\n');
      c = 0;
      if (text) f.insert(f.begin(), ' ');
    }
    out.append(f);
    c += f.size();
  }
  out.push_back('\n');
}

}  // namespace

std::ostream& listing() { return g_listing ? *g_listing : std::cout; }
void setlisting(std::ostream* os) { g_listing = os; }

std::string fmt(std::string_view layout, std::span<const Item> items) {
  std::string out;
  appendfmt(out, layout, items);
  return out;
}
std::string fmt(std::string_view layout, std::initializer_list<Item> items) {
  return fmt(layout, std::span<const Item>(items.begin(), items.size()));
}
void wfmt(std::ostream& os, std::string_view layout, std::span<const Item> items) {
  thread_local std::string out;
  out.clear();
  appendfmt(out, layout, items);
  os.write(out.data(), static_cast<std::streamsize>(out.size()));
}
void wfmt(std::string_view layout, std::span<const Item> items) { wfmt(listing(), layout, items); }
void wfmt(std::string_view layout, std::initializer_list<Item> items) {
  wfmt(listing(), layout, std::span<const Item>(items.begin(), items.size()));
}

std::string ffree(std::span<const Item> items) {
  std::string out;
  appendfree(out, items);
  return out;
}
std::string ffree(std::initializer_list<Item> items) {
  return ffree(std::span<const Item>(items.begin(), items.size()));
}
void wfree(std::ostream& os, std::span<const Item> items) {
  thread_local std::string out;
  out.clear();
  appendfree(out, items);
  os.write(out.data(), static_cast<std::streamsize>(out.size()));
}
void wfree(std::span<const Item> items) { wfree(listing(), items); }
void wfree(std::initializer_list<Item> items) {
  wfree(listing(), std::span<const Item>(items.begin(), items.size()));
}

}  // namespace ssmem::textio
