// Record-layout reader: formatted input of one record, on one line or across lines.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <memory>
#include <string>

#include "textio/layout.h"
#include "textio/textio.h"

namespace ssmem::textio {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Integer field; blanks anywhere are ignored, all blanks read as zero.
bool readint(std::string_view f, std::int64_t& v) {
  v = 0;
  bool neg = false, first = true, sign = false, anydigit = false;
  std::int64_t a = 0;
  for (char c : f) {
    if (c == ' ' || c == '\t') continue;
    if (first && (c == '+' || c == '-')) {
      neg = c == '-';
      sign = true;
    } else if (!digit(c)) {
      return false;
    } else {
      anydigit = true;
      a = a * 10 + (c - '0');
      if (a > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1) return false;
    }
    first = false;
  }
  if (sign && !anydigit) return false;  // a lone sign is not a number
  v = neg ? -a : a;
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// The usual real field, a sign, at most 15 significant digits and a point,
// without exponent: its digits and power of ten are exact doubles, so one
// multiplication or division rounds it as the full reader below does.
// False for any other field, which the full reader then takes.
bool fastreal(std::string_view f, int d, double& v) {
  static constexpr double tens[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::int64_t m = 0;
  int significant = 0, decimals = 0;
  bool neg = false, first = true, point = false, anydigit = false;
  for (char c : f) {
    if (c == ' ' || c == '\t') continue;
    if (first && (c == '+' || c == '-')) {
      neg = c == '-';
    } else if (digit(c)) {
      anydigit = true;
      if (point) ++decimals;
      if (m != 0 || c != '0') {
        if (++significant > 15) return false;
        m = m * 10 + (c - '0');
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
    first = false;
  }
  if (!anydigit) return false;
  const int e10 = point ? -decimals : -d;
  if (e10 < -22 || e10 > 22) return false;
  if (m == 0) {
    v = neg ? -0.0 : 0.0;
    return true;
  }
  const double r = e10 >= 0 ? double(m) * tens[e10] : double(m) / tens[-e10];
  v = neg ? -r : r;
  return true;
}

// Real field: optional sign, digits with an optional point, optional
// exponent ("E", "D", or a sign alone). Without a point the last d digits
// are decimals.
bool readreal(std::string_view f, int d, double& v) {
  if (fastreal(f, d, v)) return true;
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

// Takes a field of width w at pos; beyond the end of the record it is blank.
std::string_view take(std::string_view rec, std::size_t& pos, std::size_t w) {
  std::string_view f = pos < rec.size() ? rec.substr(pos, w) : std::string_view();
  pos += w;
  return f;
}

// Reads the field of one data descriptor at pos; nfield numbers it in err.
bool readfield(const detail::Node& nd, std::string_view rec, std::size_t& pos, int nfield,
               Field& fl, std::string& err) {
  using detail::Op;
  std::string_view f;
  if (nd.op == Op::A) {
    if (nd.w < 0) {
      f = pos < rec.size() ? rec.substr(pos) : std::string_view();
      pos = std::max(pos, rec.size());
    } else {
      f = take(rec, pos, static_cast<std::size_t>(nd.w));
    }
    fl.kind = 'a';
    fl.a.assign(f);
    if (nd.w > 0) fl.a.resize(static_cast<std::size_t>(nd.w), ' ');
    return true;
  }
  if (nd.w == 0) {
    err = "field " + std::to_string(nfield) + ": zero width cannot be read";
    return false;
  }
  f = take(rec, pos, static_cast<std::size_t>(nd.w));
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
  return true;
}

// A trailing carriage return (a file from another system) is no data.
std::string_view nocr(std::string_view rec) {
  if (!rec.empty() && rec.back() == '\r') rec.remove_suffix(1);
  return rec;
}

// One logical record across lines.
struct LinesReader {
  const std::function<bool(std::string&)>& nextline;
  const std::size_t need;
  std::vector<Field>& out;
  std::string& err;
  const AcceptField& accept;
  std::string line{};
  std::string_view rec{};
  std::size_t pos = 0;
  int nfield = 0;
  RecRead got = RecRead::record;
  bool single = false;  // one line only: a slash ends the record there

  bool newline() {
    if (!nextline(line)) return false;
    rec = nocr(line);
    pos = 0;
    nfield = 0;
    return true;
  }

  // Runs the nodes from `from`; false when the record has ended (got says how).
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
            if (out.size() == need) return false;
            Field fl;
            if (!readfield(nd, rec, pos, ++nfield, fl, err)) {
              got = RecRead::bad;
              return false;
            }
            std::string why;
            if (accept && !accept(out.size(), fl, why)) {
              err = "field " + std::to_string(nfield) + " " + why;
              got = RecRead::bad;
              return false;
            }
            out.push_back(std::move(fl));
          }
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
          if (single) return false;
          // After the last value a slash still passes over its line.
          for (int r = 0; r < nd.rep; ++r)
            if (!newline()) {
              if (out.size() < need) got = RecRead::cut;
              return false;
            }
          break;
        case Op::Colon:
          if (out.size() == need) return false;
          break;
        case Op::Dollar:
          break;
        case Op::Group:
          for (int r = 0; r < nd.rep; ++r)
            if (!run(nd.children, 0)) return false;
          break;
      }
    }
    return true;
  }

  // One pass of the layout over one line; false on a bad field.
  bool readone(const detail::Layout& lay, std::string_view one) {
    single = true;
    rec = nocr(one);
    run(lay.top, 0);
    return got != RecRead::bad;
  }

  RecRead read(const detail::Layout& lay) {
    if (!newline()) return RecRead::end;
    std::size_t from = 0;
    for (;;) {
      const std::size_t before = out.size();
      if (!run(lay.top, from)) return got;
      if (out.size() == need) return RecRead::record;
      // Reversion that reads nothing would never end.
      if (out.size() == before) {
        err = "the layout has no field for the values";
        return RecRead::bad;
      }
      if (!newline()) return RecRead::cut;
      from = lay.revert;
    }
  }
};

// Lines of one pass of the nodes from `from`, at most cap + 1.
std::size_t passlines(const std::vector<detail::Node>& nodes, std::size_t from, std::size_t cap) {
  std::size_t n = 0;
  for (std::size_t k = from; k < nodes.size() && n <= cap; ++k) {
    const detail::Node& nd = nodes[k];
    std::size_t each = 0;
    if (nd.op == detail::Op::Slash) each = 1;
    else if (nd.op == detail::Op::Group) each = passlines(nd.children, 0, cap);
    n += std::min(each * static_cast<std::size_t>(nd.rep), cap + 1);
  }
  return std::min(n, cap + 1);
}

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
  static const std::function<bool(std::string&)> nolines;
  static const AcceptField anyfield;
  LinesReader r{nolines, std::numeric_limits<std::size_t>::max(), out, err, anyfield};
  return r.readone(*lay, record);
}

bool checkreclayout(std::string_view layout, std::string& err) {
  if (!checklayout(layout, err)) return false;
  const detail::Layout& lay = detail::cached(layout);
  // Each slash of a pass adds a line to the one the pass starts on.
  if (1 + passlines(lay.top, 0, maxreclines) > maxreclines ||
      1 + passlines(lay.top, lay.revert, maxreclines) > maxreclines) {
    err = "more than " + std::to_string(maxreclines) + " lines per record";
    return false;
  }
  return true;
}

RecRead readrecs(std::string_view layout, const std::function<bool(std::string&)>& nextline,
                 std::size_t nvalues, std::vector<Field>& out, std::string& err,
                 const AcceptField& accept) {
  out.clear();
  if (!checkreclayout(layout, err)) return RecRead::bad;
  LinesReader r{nextline, nvalues, out, err, accept};
  return r.read(detail::cached(layout));
}

LineRead readline(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* sb = in.rdbuf();
  if (sb == nullptr || !in.good()) return LineRead::end;
  // A file's lines through the stream's own search of its buffer, into a
  // buffer one longer than the longest line (a character at a time took
  // as long as parsing the line). Not on a stream tied to another (the
  // standard input, to the listing): each read would flush the listing.
  if (in.tie() == nullptr) {
    thread_local std::unique_ptr<char[]> buf;
    if (!buf) buf.reset(new char[maxline + 1]);
    in.getline(buf.get(), static_cast<std::streamsize>(maxline + 1));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) {
      line.assign(buf.get(), got);
      return got == 0 ? LineRead::end : LineRead::line;
    }
    if (in.eof()) {
      in.clear(std::ios::eofbit);  // no line at all is no failure
      line.assign(buf.get(), got);
      return got == 0 ? LineRead::end : LineRead::line;
    }
    if (in.fail()) {  // maxline characters and no end of line
      in.clear();
      return LineRead::toolong;
    }
    line.assign(buf.get(), got - 1);  // without the '\n' read
    return LineRead::line;
  }
  using traits = std::char_traits<char>;
  for (;;) {
    const int c = sb->sbumpc();
    if (c == traits::eof()) {
      in.setstate(std::ios::eofbit);
      return line.empty() ? LineRead::end : LineRead::line;
    }
    if (c == '\n') return LineRead::line;
    if (line.size() == maxline) return LineRead::toolong;
    line.push_back(traits::to_char_type(c));
  }
}

}  // namespace ssmem::textio
