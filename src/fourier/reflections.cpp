// Observed-reflection input: the scale header and the reflection file.
#include "fourier/reflections.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "control/reader.h"
#include "control/run.h"
#include "numeric/numeric.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/fourier.h"
#include "textio/textio.h"

namespace ssmem::fourier {

namespace rec = ssmem::records;
using std::int32_t;
using textio::item;

namespace {

std::string trimmed(const std::string& s) {
  const int n = control::istrln(s);
  return s.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// A record layout cut into the layouts of the successive lines of one
// record: slashes start a new line, and when the layout is used up reading
// goes on with a new line from its last top-level parenthesised group (with
// its repeat count), else from its start. Groups without a slash stay whole;
// the text layer reads each line.
struct Tok {
  std::string text;       // descriptor, or the whole group text
  bool slash = false;     // a "/" (repeated rep times)
  bool group = false;
  bool hasslash = false;  // group holding a "/" somewhere
  int rep = 1;
  std::vector<Tok> kids;
};

struct LayoutLines {
  std::vector<std::string> first;   // one layout per line, first pass
  std::vector<std::string> revert;  // the lines of every further pass
  std::vector<std::size_t> nfirst, nrevert;  // data fields of each line
};

// Data fields in the layout of each line.
std::vector<std::size_t> ndata(const std::vector<std::string>& lines) {
  std::vector<std::size_t> n;
  std::vector<textio::Field> probe;
  std::string err;
  for (const std::string& seg : lines) {
    probe.clear();
    if (!seg.empty()) textio::readrec("(" + seg + ")", "", probe, err);
    n.push_back(probe.size());
  }
  return n;
}

bool parseitems(const std::string& s, std::size_t& p, std::vector<Tok>& out, bool inner,
                std::string& err) {
  while (p < s.size()) {
    const char c = s[p];
    if (c == ',' || c == ' ' || c == '\t') {
      ++p;
      continue;
    }
    if (c == ')') {
      if (!inner) {
        err = "unbalanced \")\"";
        return false;
      }
      ++p;
      return true;
    }
    const std::size_t start = p;
    int rep = 1;
    std::size_t q = p;
    while (q < s.size() && std::isdigit(static_cast<unsigned char>(s[q]))) ++q;
    if (q > p) rep = std::stoi(s.substr(p, std::min<std::size_t>(q - p, 6)));
    if (q < s.size() && s[q] == '(') {
      Tok t;
      t.group = true;
      t.rep = rep;
      p = q + 1;
      if (!parseitems(s, p, t.kids, true, err)) return false;
      t.text = s.substr(start, p - start);
      for (const Tok& k : t.kids) t.hasslash = t.hasslash || k.slash || k.hasslash;
      out.push_back(std::move(t));
      continue;
    }
    if (q < s.size() && s[q] == '/') {
      Tok t;
      t.slash = true;
      t.rep = rep;
      p = q + 1;
      out.push_back(std::move(t));
      continue;
    }
    if (c == '\'' || c == '"') {
      // Quoted text, a doubled quote standing for one.
      ++p;
      while (p < s.size()) {
        if (s[p] == c) {
          if (p + 1 < s.size() && s[p + 1] == c) {
            p += 2;
            continue;
          }
          break;
        }
        ++p;
      }
      if (p >= s.size()) {
        err = "unclosed quoted text";
        return false;
      }
      ++p;
    } else {
      while (p < s.size() && s[p] != ',' && s[p] != '/' && s[p] != '(' && s[p] != ')' &&
             s[p] != '\'' && s[p] != '"')
        ++p;
      if (p < s.size() && s[p] == '(') {
        err = "unexpected \"(\" after \"" + s.substr(start, p - start) + "\"";
        return false;
      }
    }
    Tok t;
    t.text = s.substr(start, p - start);
    out.push_back(std::move(t));
  }
  if (inner) {
    err = "missing \")\"";
    return false;
  }
  return true;
}

// Lines of one pass of a layout; repeat counts could ask for any number.
constexpr std::size_t maxlines = 1000;

bool flatten(const std::vector<Tok>& toks, std::vector<std::string>& lines) {
  for (const Tok& t : toks) {
    if (t.slash) {
      for (int r = 0; r < t.rep; ++r) {
        if (lines.size() >= maxlines) return false;
        lines.emplace_back();
      }
    } else if (t.group && t.hasslash) {
      for (int r = 0; r < t.rep; ++r)
        if (!flatten(t.kids, lines)) return false;
    } else {
      if (!lines.back().empty()) lines.back() += ',';
      lines.back() += t.text;
    }
  }
  return true;
}

bool cutlayout(const std::string& format, LayoutLines& ll, std::string& err) {
  std::string s = trimmed(format);
  std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos || s[a] != '(' || s.back() != ')') {
    err = "a layout must be a parenthesised list";
    return false;
  }
  s = s.substr(a + 1, s.size() - a - 2);
  std::vector<Tok> top;
  std::size_t p = 0;
  if (!parseitems(s, p, top, false, err)) return false;
  const std::string toolong = "more than " + std::to_string(maxlines) + " lines per record";
  ll.first.assign(1, std::string());
  if (!flatten(top, ll.first)) {
    err = toolong;
    return false;
  }
  int last = -1;
  for (int k = 0; k < static_cast<int>(top.size()); ++k)
    if (top[k].group) last = k;
  ll.revert.assign(1, std::string());
  if (last >= 0) {
    if (!flatten({top[last]}, ll.revert)) {
      err = toolong;
      return false;
    }
  } else {
    ll.revert = ll.first;
  }
  ll.nfirst = ndata(ll.first);
  ll.nrevert = ndata(ll.revert);
  return true;
}

enum class Got { record, end };

struct RecordReader {
  std::istream& in;
  const std::string& name;
  const LayoutLines& ll;
  int32_t lineno = 0;

  [[noreturn]] void fail(const std::string& what) {
    control::closeunit(2);
    textio::listing() << " error reading " << name << ", line " << lineno << ": " << what << '\n';
    textio::listing().flush();
    throw control::Stop{2};
  }

  // Reads nint integers then nreal reals of one record.
  Got read(int nint, int nreal, std::vector<textio::Field>& vals) {
    const int need = nint + nreal;
    vals.clear();
    const std::vector<std::string>* pass = &ll.first;
    std::size_t idx = 0;
    std::size_t atpassstart = 0;
    std::vector<textio::Field> got;
    std::string line, err;
    while (true) {
      if (!std::getline(in, line)) return Got::end;
      ++lineno;
      const std::string& seg = (*pass)[idx];
      const std::size_t before = vals.size();
      if (!seg.empty()) {
        const bool ok = textio::readrec("(" + seg + ")", line, got, err);
        for (std::size_t f = 0; f < got.size() && static_cast<int>(vals.size()) < need; ++f) {
          const int pos = static_cast<int>(vals.size());
          const char want = pos < nint ? 'i' : 'r';
          if (got[f].kind != want) {
            fail("field " + std::to_string(f + 1) + " of the layout is " +
                 (got[f].kind == 'a' ? "a text" : got[f].kind == 'i' ? "an integer" : "a real") +
                 " field where " + (want == 'i' ? "an integer index" : "a real value") +
                 " is read");
          }
          if (want == 'r' && !std::isfinite(static_cast<float>(got[f].r)))
            fail("field " + std::to_string(f + 1) + " is beyond the single-precision range");
          vals.push_back(got[f]);
        }
        // A bad field beyond the values needed is never read.
        if (!ok && static_cast<int>(vals.size()) < need) fail(err);
      }
      if (static_cast<int>(vals.size()) >= need) {
        // The values are complete. A data field left in this line's layout
        // ends the record; else each slash up to the next data field (or to
        // the end of the layout) passes over a line, as the echo writes it.
        const auto& nd = pass == &ll.first ? ll.nfirst : ll.nrevert;
        if (nd[idx] > vals.size() - before) return Got::record;
        for (std::size_t k = idx + 1; k < pass->size(); ++k) {
          if (!std::getline(in, line)) return Got::record;
          ++lineno;
          if (nd[k] > 0) break;
        }
        return Got::record;
      }
      if (++idx == pass->size()) {
        if (vals.size() == atpassstart) fail("the layout has no field for the values");
        pass = &ll.revert;
        idx = 0;
        atpassstart = vals.size();
      }
    }
  }
};

}  // namespace

void getiplt(int32_t& iplot) { iplot = rec::cplt.iplot; }

float getf0() { return rec::tofofc.f000; }

int32_t getnind() { return rec::cnind.nind; }

void rdiob0() {
  float f000 = 0, sg00 = 0, sg0 = 0, sg1 = 0, fmag = 0;
  control::freadr("f000=", 1, f000, 1);
  control::freadr("sg00=", 1, sg00, 0);
  control::freadr("sg0=", 1, sg0, 0);
  control::freadr("sg1=", 1, sg1, 0);
  control::freadr("fmag=", 1, fmag, 0);
  auto& t = rec::tofofc;
  t.f000 = f000;
  t.sg00 = sg00;
  t.sg0 = sg0;
  t.sg1 = sg1;
  t.fmag = fmag;
  if (rec::cwflag.iwflag[2] == 1) {
    textio::wfmt("(1X,'f000=',f12.6,' sg00=',f12.6,' sg0=',f12.6,' sg1=',f12.6,' fmag=',f12.6)",
                 {item(f000), item(sg00), item(sg0), item(sg1), item(fmag)});
  }
  t.f000 = t.f000 * fmag;
  t.sg00 = t.sg00 * fmag;
  t.sg0 = t.sg0 * fmag;
  t.sg1 = t.sg1 * fmag;
}

void rdiob1(const std::string& format, const std::string& filename) {
  const std::string layout = trimmed(format);
  textio::wfree({item("frmt="), item(layout)});
  const std::string name = trimmed(filename);
  std::istream& in = control::openfile(2, name, "OLD");

  LayoutLines ll;
  std::string err;
  if (!cutlayout(layout, ll, err)) {
    control::closeunit(2);
    textio::listing() << " error in frmt= " << layout << ": " << err << '\n';
    textio::listing().flush();
    throw control::Stop{2};
  }

  // Patterson runs read the Fourier layout: the map needs h and fo only.
  const bool mem = control::ismem();
  const int32_t idm = rec::cdim.idm;
  const int nreal = mem ? 4 : 3;
  const float fmag = rec::tofofc.fmag;

  auto& f = rec::fhkl;
  auto& ph = rec::fphs;
  f = rec::Fhkl{};
  ph = rec::Fphs{};
  f.hkl.reserve(1024);

  RecordReader rr{in, name, ll};
  std::vector<textio::Field> vals;
  std::vector<textio::Item> echo;
  int32_t r = 0;
  while (rr.read(idm, nreal, vals) == Got::record) {
    if (vals[0].i == 999) break;
    std::array<int32_t, 6> h{};
    echo.clear();
    for (int k = 0; k < idm; ++k) {
      h[k] = static_cast<int32_t>(vals[k].i);
      echo.push_back(item(h[k]));
    }
    float v[4] = {0, 0, 0, 0};
    for (int k = 0; k < nreal; ++k) {
      v[k] = static_cast<float>(vals[idm + k].r);
      echo.push_back(item(v[k]));
    }
    textio::wfmt(layout, echo);
    ++r;
    if (r > rec::nrefs) {
      r = rec::nrefs;
      break;
    }
    const float p = numeric::torad(v[2]);
    f.hkl.push_back(h);
    f.fo.push_back(fmag * v[0]);
    f.fc.push_back(fmag * v[1]);
    f.sig.push_back(mem ? fmag * v[3] : 0.0f);
    ph.cphi.push_back(std::cos(p));
    ph.sphi.push_back(std::sin(p));
    ph.iphs.push_back(0);
    ph.spare.push_back(0.0f);
  }
  f.nref = r;
  textio::wfree({item("number of reflections="), item(r)});
  control::closeunit(2);
}

}  // namespace ssmem::fourier
