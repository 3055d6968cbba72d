// Observed-reflection input: the scale header and the reflection file.
#include "fourier/reflections.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <limits>
#include <string>
#include <vector>

#include "control/mapkind.h"
#include "control/notes.h"
#include "control/reader.h"
#include "control/run.h"
#include "fourier/refformats.h"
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

  std::string err;
  const std::size_t open = layout.find_first_not_of(" \t");
  // "*": free-format records, read as a list-directed read does.
  const bool listdirected = open != std::string::npos && layout.compare(open, 2, "*") == 0;
  if (listdirected) {
    // No layout to check.
  } else if (open == std::string::npos || layout[open] != '(' || layout.back() != ')') {
    err = "a layout must be a parenthesised list";
  } else if (!textio::checkreclayout(layout, err)) {
    // The listing names the layout already.
    const std::string named = "layout " + layout + ": ";
    if (err.compare(0, named.size(), named) == 0) err.erase(0, named.size());
  }
  if (!err.empty()) {
    control::closeunit(2);
    textio::listing() << " error in frmt= " << layout << ": " << err << '\n';
    control::stop(control::Exit::refused,
                  "error in frmt= " + layout + " (" + control::keyline("frmt=") + "): " + err);
  }

  // Patterson runs read the Fourier layout: the map needs h and fo only.
  const bool mem = control::mapkind().mem;
  const int32_t idm = rec::cdim.idm;
  const int nreal = mem ? 4 : 3;
  const float fmag = rec::tofofc.fmag;

  auto& f = rec::fhkl;
  auto& ph = rec::fphs;
  f = rec::Fhkl{};
  ph = rec::Fphs{};
  f.hkl.reserve(1024);

  int32_t lineno = 0;
  const auto fail = [&](const std::string& why) {
    control::closeunit(2);
    textio::listing() << " error reading " << name << ", line " << lineno << ": " << why << '\n';
    control::stop(control::Exit::refused,
                  "error reading " + name + ", line " + std::to_string(lineno) + ": " + why);
  };
  std::size_t firstline = 0;
  bool sized = false;  // a CIF's first line says nothing of its records
  const auto nextline = [&](std::string& line) {
    const textio::LineRead got = textio::readline(in, line);
    if (got == textio::LineRead::end) return false;
    if (++lineno == 1) firstline = line.size() + 1;
    if (got == textio::LineRead::toolong)
      fail("a line longer than " + std::to_string(textio::maxline) + " characters");
    return true;
  };
  const auto accept = [&](std::size_t k, const textio::Field& fl, std::string& why) {
    const char want = static_cast<int>(k) < idm ? 'i' : 'r';
    if (fl.kind != want) {
      why = std::string("of the layout is ") +
            (fl.kind == 'a' ? "a text" : fl.kind == 'i' ? "an integer" : "a real") + " field where " +
            (want == 'i' ? "an integer index" : "a real value") + " is read";
      return false;
    }
    if (want == 'r' && !std::isfinite(static_cast<float>(fl.r))) {
      why = "is beyond the single-precision range";
      return false;
    }
    return true;
  };
  // Echoes one record under the layout and stores it; false when the list
  // is full.
  std::vector<textio::Item> echo;
  int32_t r = 0;
  const auto put = [&](const std::array<int32_t, 6>& h, const float* v) {
    echo.clear();
    for (int k = 0; k < idm; ++k) echo.push_back(item(h[k]));
    for (int k = 0; k < nreal; ++k) echo.push_back(item(v[k]));
    if (listdirected)
      textio::wfree(echo);
    else
      textio::wfmt(layout, echo);
    // The list grows with the file; only the int32 count bounds it.
    if (r == std::numeric_limits<int32_t>::max())
      control::quit("the reflection file holds more than 2147483647 reflections");
    // Room for the whole file at once, by the length of its first line:
    // the lists are not copied again and again as they grow.
    if (!sized && firstline > 0) {
      sized = true;
      std::error_code ec;
      const auto bytes = std::filesystem::file_size(name, ec);
      if (!ec) {
        const std::size_t n = std::min<std::size_t>(bytes / firstline + 1, 1u << 26);
        f.hkl.reserve(n);
        for (auto* v : {&f.fo, &f.fc, &f.sig, &ph.cphi, &ph.sphi, &ph.spare}) v->reserve(n);
        ph.iphs.reserve(n);
      }
    }
    ++r;
    // Reduced first: a phase of 1e38 degrees is still a phase, but its
    // radians overflow and its cosine would be NaN.
    const float p = numeric::torad(std::fabs(v[2]) < 360.0f ? v[2] : std::fmod(v[2], 360.0f));
    f.hkl.push_back(h);
    f.fo.push_back(fmag * v[0]);
    f.fc.push_back(fmag * v[1]);
    f.sig.push_back(mem ? fmag * v[3] : 0.0f);
    ph.cphi.push_back(std::cos(p));
    ph.sphi.push_back(std::sin(p));
    ph.iphs.push_back(0);
    ph.spare.push_back(0.0f);
    return true;
  };

  std::vector<textio::Field> vals;
  const std::size_t nval = static_cast<std::size_t>(idm + nreal);
  // A CIF reflection table: the same records from its reflection loop.
  const bool cif = iscif(in);
  sized = cif;
  if (cif) rdcifrefs(in, name, put);
  // Otherwise records in the layout (or free format) up to the end of the
  // file or the record with h(1) = 999.
  while (!cif) {
    const textio::RecRead got = listdirected
                                    ? readfreerec(nextline, idm, nval, vals, err, accept)
                                    : textio::readrecs(layout, nextline, nval, vals, err, accept);
    // The 999 terminator may stand alone on the last line of a file whose
    // records span lines; any other record cut off by the end of the file
    // would be lost without a word.
    if (got == textio::RecRead::cut && !vals.empty() && vals[0].kind == 'i' && vals[0].i == 999)
      break;
    if (got == textio::RecRead::cut) err = "the file ends inside a record";
    if (got == textio::RecRead::bad || got == textio::RecRead::cut) fail(err);
    if (got != textio::RecRead::record) break;  // end of the file
    if (vals[0].i == 999) break;
    std::array<int32_t, 6> h{};
    for (int k = 0; k < idm; ++k) h[k] = static_cast<int32_t>(vals[k].i);
    float v[4] = {0, 0, 0, 0};
    for (int k = 0; k < nreal; ++k) v[k] = static_cast<float>(vals[idm + k].r);
    if (!put(h, v)) break;
  }
  f.nref = r;
  textio::wfree({item("number of reflections="), item(r)});
  control::closeunit(2);
}

}  // namespace ssmem::fourier
