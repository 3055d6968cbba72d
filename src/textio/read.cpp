// Record-layout reader: formatted input of one record.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "textio/layout.h"
#include "textio/textio.h"

namespace ssmem::textio {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Integer field; blanks anywhere are ignored, all blanks read as zero.
bool readint(std::string_view f, std::int64_t& v) {
  std::string t;
  for (char c : f)
    if (c != ' ' && c != '\t') t.push_back(c);
  v = 0;
  std::size_t p = 0;
  bool neg = false;
  if (p < t.size() && (t[p] == '+' || t[p] == '-')) neg = t[p++] == '-';
  if (p == t.size()) return p == 0;  // a lone sign is not a number
  std::int64_t a = 0;
  for (; p < t.size(); ++p) {
    if (!digit(t[p])) return false;
    a = a * 10 + (t[p] - '0');
    if (a > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1) return false;
  }
  v = neg ? -a : a;
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// Real field: optional sign, digits with an optional point, optional
// exponent ("E", "D", or a sign alone). Without a point the last d digits
// are decimals.
bool readreal(std::string_view f, int d, double& v) {
  std::string t;
  for (char c : f)
    if (c != ' ' && c != '\t') t.push_back(c);
  v = 0;
  if (t.empty()) return true;
  std::size_t p = 0;
  bool neg = false;
  if (t[p] == '+' || t[p] == '-') neg = t[p++] == '-';
  std::string mant;
  bool point = false, anydigit = false;
  long scale = 0;  // power of ten applied to the digit string
  for (; p < t.size(); ++p) {
    char c = t[p];
    if (digit(c)) {
      anydigit = true;
      if (mant.empty() && c == '0') {
        if (point) --scale;
        continue;
      }
      if (mant.size() < 800) {
        mant.push_back(c);
        if (point) --scale;
      } else if (!point) {
        ++scale;
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!anydigit) {
    // A sign or a point alone reads as zero, as Fortran input has it.
    if (p < t.size()) return false;
    v = 0.0;
    return true;
  }
  long ex = 0;
  if (p < t.size()) {
    char c = t[p];
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q') ++p;
    else if (c != '+' && c != '-') return false;
    bool eneg = false;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) eneg = t[p++] == '-';
    if (p == t.size()) return false;
    for (; p < t.size(); ++p) {
      if (!digit(t[p])) return false;
      if (ex < 100000) ex = ex * 10 + (t[p] - '0');
    }
    if (eneg) ex = -ex;
  }
  if (!point) scale -= d;
  if (mant.empty()) {
    v = neg ? -0.0 : 0.0;
    return true;
  }
  long e10 = scale + ex;
  if (e10 > 100000) e10 = 100000;
  if (e10 < -100000) e10 = -100000;
  mant += 'e';
  mant += std::to_string(e10);
  double r = 0;
  auto res = std::from_chars(mant.data(), mant.data() + mant.size(), r);
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is no number of this system.
    if (e10 > 0) return false;
    r = 0;
  } else if (res.ec != std::errc()) {
    return false;
  }
  v = neg ? -r : r;
  return std::isfinite(v);
}

struct Reader {
  std::string_view rec;
  std::vector<Field>& out;
  std::string& err;
  std::size_t pos = 0;
  int nfield = 0;

  std::string_view take(std::size_t w) {
    if (pos >= rec.size()) {
      pos += w;
      return {};
    }
    std::string_view f = rec.substr(pos, w);
    pos += w;
    return f;
  }

  bool field(const detail::Node& nd) {
    using detail::Op;
    ++nfield;
    Field fl;
    std::string_view f;
    if (nd.op == Op::A) {
      if (nd.w < 0) {
        f = pos < rec.size() ? rec.substr(pos) : std::string_view();
        pos = std::max(pos, rec.size());
      } else {
        f = take(static_cast<std::size_t>(nd.w));
      }
      fl.kind = 'a';
      fl.a.assign(f);
      if (nd.w > 0) fl.a.resize(static_cast<std::size_t>(nd.w), ' ');
      out.push_back(std::move(fl));
      return true;
    }
    if (nd.w == 0) {
      err = "field " + std::to_string(nfield) + ": zero width cannot be read";
      return false;
    }
    f = take(static_cast<std::size_t>(nd.w));
    bool ok;
    if (nd.op == Op::I) {
      fl.kind = 'i';
      ok = readint(f, fl.i);
    } else {
      fl.kind = 'r';
      ok = readreal(f, nd.d, fl.r);
    }
    if (!ok) {
      err = "field " + std::to_string(nfield) + " \"" + std::string(f) + "\" is not " +
            (nd.op == Op::I ? "an integer" : "a number");
      return false;
    }
    out.push_back(std::move(fl));
    return true;
  }

  // False on a bad field; stops quietly at "/" (the record ends there).
  bool run(const std::vector<detail::Node>& nodes, bool& stop) {
    using detail::Op;
    for (const detail::Node& nd : nodes) {
      if (stop) return true;
      switch (nd.op) {
        case Op::I:
        case Op::F:
        case Op::E:
        case Op::G:
        case Op::A:
          for (int r = 0; r < nd.rep; ++r)
            if (!field(nd)) return false;
          break;
        case Op::Lit:
          pos += nd.text.size() * static_cast<std::size_t>(nd.rep);
          break;
        case Op::X:
        case Op::TR:
        case Op::T:
        case Op::TL:
          detail::tab(nd, pos);
          break;
        case Op::Slash:
          stop = true;
          return true;
        case Op::Dollar:
        case Op::Colon:
          break;
        case Op::Group:
          for (int r = 0; r < nd.rep && !stop; ++r)
            if (!run(nd.children, stop)) return false;
          break;
      }
    }
    return true;
  }
};

}  // namespace

bool checklayout(std::string_view layout, std::string& err) {
  err.clear();
  try {
    detail::cached(layout);
  } catch (const std::invalid_argument& e) {
    err = e.what();
    return false;
  }
  return true;
}

bool readrec(std::string_view layout, std::string_view record, std::vector<Field>& out,
             std::string& err) {
  out.clear();
  err.clear();
  const detail::Layout* lay;
  try {
    lay = &detail::cached(layout);
  } catch (const std::invalid_argument& e) {
    err = e.what();
    return false;
  }
  // A trailing carriage return (a file from another system) is no data.
  if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
  Reader r{record, out, err};
  bool stop = false;
  return r.run(lay->top, stop);
}

}  // namespace ssmem::textio
