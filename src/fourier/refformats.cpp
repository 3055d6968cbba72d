/*
 * Reads reflections from a CIF (through gemmi) or from list-directed free-format records.
 * rdcifrefs reads the whole text and parses it, finds the reflection loop, checks the cell,
 * operators and wave vectors of its block against the control input, and checks that the columns
 * this map kind needs are present. It then turns each row into indices and four floats (Fo, Fc,
 * phase, sigma) and hands them to put until put declines. A faulty row is reported through
 * unreadable, which ends the run; cifrowline rereads the stream only to name that row's line.
 * iscif sniffs the first token and rewinds, and readfreerec parses one Fortran-style record into
 * typed fields.
 */
#include "fourier/refformats.h"

#include <gemmi/cif.hpp>
#include <gemmi/numb.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <span>

#include "control/mapkind.h"
#include "control/notes.h"
#include "control/reader.h"
#include "control/run.h"
#include "control/stop.h"
#include "fourier/cifcolumns.h"
#include "crystal/symmetry.h"
#include "records/crystal.h"

namespace ssmem::fourier {

namespace cif = gemmi::cif;
namespace rec = ssmem::records;
using std::int32_t;

namespace {

// A reflection file that cannot be read: one line, exit status 2.
[[noreturn]] void unreadable(const std::string& name, const std::string& why) {
  // The message goes to the listing before control::stop ends the run with the refused status.
  textio::listing() << " error reading " << name << ": " << why << '\n';
  control::stop(control::Exit::refused, "error reading " + name + ": " + why);
}

// The file line on which row `row` (0-based) of the reflection loop begins,
// 0 if it cannot be told: the parsed loop keeps no positions, so the text is
// read again and its values counted as CIF splits them (quoted values,
// text fields between lines that begin with ";", comments).
int cifrowline(std::istream& in, std::size_t row) {
  // After the whole file has been read, the stream has its end-of-file and fail bits set; clearing
  // them first lets the rewind succeed.
  in.clear();
  in.seekg(0);
  if (!in) return 0;
  const auto lower = [](std::string t) {
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  std::string line;
  int ln = 0;
  // inloop: after a loop_ keyword; ours: that loop has the h-index tag; values: its tag list is
  // over; text: inside a semicolon text field.
  bool inloop = false, ours = false, values = false, text = false;
  std::size_t ntags = 0, count = 0;
  while (std::getline(in, line)) {
    ++ln;
    if (text) {  // inside a text field: one value, ended by a line ";"
      if (!line.empty() && line[0] == ';') text = false;
      continue;
    }
    std::size_t p = 0;
    // A line opening with ';' starts a text field. The whole field counts as one value, pushed as
    // the token ";", and the lines after it are skipped until the closing ';' line.
    if (!line.empty() && line[0] == ';') {
      text = true;
      p = line.size();
    }
    std::vector<std::string> toks;
    if (text) toks.push_back(";");
    while (p < line.size()) {
      while (p < line.size() && std::isspace(static_cast<unsigned char>(line[p]))) ++p;
      if (p >= line.size() || line[p] == '#') break;
      std::size_t e = p + 1;
      // A quoted value ends only at a matching quote followed by whitespace or the end of the
      // line, so a value like 'a'b' stays one token.
      if (line[p] == '\'' || line[p] == '"') {
        while (e < line.size() &&
               !(line[e] == line[p] &&
                 (e + 1 >= line.size() || std::isspace(static_cast<unsigned char>(line[e + 1])))))
          ++e;
        // Steps past the closing quote; an unclosed quote runs past the line end, and substr stops
        // at the end.
        ++e;
      } else {
        while (e < line.size() && !std::isspace(static_cast<unsigned char>(line[e]))) ++e;
      }
      toks.push_back(line.substr(p, e - p));
      p = e;
    }
    for (const std::string& t : toks) {
      const std::string l = lower(t);
      const bool keyword = l == "loop_" || l.rfind("data_", 0) == 0 || l.rfind("save_", 0) == 0;
      // Tags directly after loop_ are counted; either dictionary spelling of the h index marks the
      // reflection loop.
      if (inloop && !values && t[0] == '_') {
        ++ntags;
        if (l == "_refln_index_h" || l == "_refln.index_h") ours = true;
        continue;
      }
      // A keyword or tag after the values closes the loop. If it was the reflection loop, the row
      // lies beyond its end and 0 is returned.
      if (inloop && values && (keyword || t[0] == '_')) {
        if (ours) return 0;
        inloop = false;
      }
      if (l == "loop_") {
        inloop = true;
        ours = values = false;
        ntags = count = 0;
        continue;
      }
      if (!inloop) continue;
      values = true;
      // Row r begins at value r*ntags: with 5 tags, row 2 begins at the eleventh value, and the
      // line holding it is returned.
      if (ours && ntags > 0 && count == row * ntags) return ln;
      ++count;
    }
  }
  return 0;
}

// The crystal a CIF carries beside its reflections (cell, symmetry
// operators, wave vectors) against the control input's: a warning for each
// kind that differs, since a map made in the wrong group or cell is wrong
// without a word.
void checkcrystal(cif::Block& b, const std::string& name) {
  const std::string cifname = "the CIF " + name;
  const auto value = [&](const char* tag, double& v) {
    std::string dotted(tag);
    // The second spelling puts a dot at the first underscore after the leading one: _cell_length_a
    // becomes _cell.length_a.
    dotted[dotted.find('_', 1)] = '.';
    for (const std::string& t : {std::string(tag), dotted}) {
      const std::string* s = b.find_value(t);
      // A null (? or .) or an unparsable value leaves the parameter uncompared rather than
      // flagged.
      if (s != nullptr && !cif::is_null(*s)) {
        v = cif::as_number(*s);
        if (!std::isnan(v)) return true;
      }
    }
    return false;
  };
  const auto fmtv = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return std::string(buf);
  };
  // Cell: lengths within 0.1 %, angles within 0.05 degrees.
  static const char* const kCell[6] = {"_cell_length_a",    "_cell_length_b",
                                       "_cell_length_c",    "_cell_angle_alpha",
                                       "_cell_angle_beta",  "_cell_angle_gamma"};
  static const char* const kShort[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
  const float* lc = rec::ltccnt.ltccnt;
  std::string cell;
  for (int i = 0; i < 6; ++i) {
    double v = 0;
    if (!value(kCell[i], v)) continue;
    // The control input's angles are held as cosines here; the clamp keeps acos in its domain
    // before the conversion to degrees.
    const double mine =
        i < 3 ? lc[i] : std::acos(std::clamp(double(lc[i]), -1.0, 1.0)) * 180.0 / 3.14159265358979323846;
    // With a = 10 in the control input, a CIF value of 10.02 is reported and 10.005 is not.
    const bool differs = i < 3 ? std::fabs(v - mine) > 0.001 * std::fabs(mine)
                               : std::fabs(v - mine) > 0.05;
    if (differs) cell += " " + std::string(kShort[i]) + "= " + fmtv(v) + " against " + fmtv(mine);
  }
  if (!cell.empty())
    control::warning(cifname + " has another cell than the control input:" + cell);

  // Operators, as sets modulo lattice translations: the superspace forms in
  // a run of more than three dimensions, the triplets otherwise.
  const int32_t idm = rec::cdim.idm;
  static const char* const k3[] = {"_space_group_symop_operation_xyz",
                                   "_space_group_symop.operation_xyz",
                                   "_symmetry_equiv_pos_as_xyz", "_symmetry_equiv.pos_as_xyz"};
  static const char* const kss[] = {"_space_group_symop_ssg_operation_algebraic",
                                    "_space_group_symop.ssg_operation_algebraic",
                                    "_space_group_ssg_symop_operation_algebraic"};
  std::vector<std::string> texts;
  // The span picks the superspace or the triplet tag list by idm; only the first tag found in the
  // block is used.
  for (const char* t : idm > 3 ? std::span<const char* const>(kss) : std::span<const char* const>(k3)) {
    cif::Column c = b.find_values(t);
    if (!c) continue;
    for (const std::string& v : c) texts.push_back(cif::as_string(v));
    break;
  }
  if (!texts.empty()) {
    const bool rotonly = control::mapkind().patterson;
    struct Op {
      std::int32_t r[36] = {};
      float t[6] = {};
    };
    std::vector<Op> ops;
    std::string bad;
    for (const std::string& text : texts) {
      Op o;
      std::string why;
      // One unreadable operator skips the whole comparison, because a partial set would give false
      // differences.
      if (crystal::parseop(text, idm, true, o.r, o.t, why)) ops.push_back(o);
      else if (bad.empty()) bad = text;
    }
    std::string diff;
    if (!bad.empty()) {
      control::warning(cifname + ": the symmetry operator " + bad +
                       " cannot be read; the operators are not compared with the control input's");
    } else {
      // First direction: each CIF operator must lie in the run's group. For a Patterson map only
      // the rotation part is asked for.
      for (const Op& o : ops)
        if (!crystal::ingroup(o.r, o.t, rotonly)) {
          diff = "the CIF's " + crystal::symtext(o.r, o.t) + " is not among the control input's";
          break;
        }
      // Every operator of the run (with its inverse and the centring
      // translations) among the CIF's.
      const auto& sy = rec::sym;
      const auto& cc = rec::cctr;
      // The sign loop reaches -1 only for a centrosymmetric run (icent 1), adding the inverted
      // operators. Each operator is combined with every centring vector, v = 0 being the zero
      // vector, and all loops stop at the first difference.
      for (int sign = 1; diff.empty() && sign >= (sy.icent == 1 ? -1 : 1); sign -= 2)
        for (int k = 1; diff.empty() && k <= sy.nsymo; ++k)
          for (int v = 0; diff.empty() && v <= cc.nctr; ++v) {
            Op e;
            for (int i = 0; i < idm; ++i) {
              for (int j = 0; j < idm; ++j)
                e.r[i + 6 * j] = sign * sy.irot[rec::irotidx(i + 1, j + 1, k, 1)];
              e.t[i] = sign * sy.trn[rec::trnidx(i + 1, k, 1)] + cc.vctr[6 * v + i];
            }
            bool found = false;
            const auto rotis = [&](const Op& o, int sg) {
              for (int i = 0; i < idm; ++i)
                for (int j = 0; j < idm; ++j)
                  if (o.r[i + 6 * j] != sg * e.r[i + 6 * j]) return false;
              return true;
            };
            for (const Op& o : ops) {
              // For a Patterson map a rotation or its negative matches and translations are
              // ignored.
              const bool same = rotis(o, 1) || (rotonly && rotis(o, -1));
              if (!same) continue;
              if (rotonly) {
                found = true;
                break;
              }
              bool st = true;
              for (int i = 0; i < idm && st; ++i) {
                const double d = double(o.t[i]) - double(e.t[i]);
                // Translations are compared modulo whole lattice steps: 0.5 against -0.5 differs
                // by 1 and matches.
                st = std::fabs(d - std::nearbyint(d)) < 1e-4;
              }
              if (st) {
                found = true;
                break;
              }
            }
            if (!found)
              diff = "the control input's " + crystal::symtext(e.r, e.t) + " is not among the CIF's";
          }
    }
    if (!diff.empty())
      control::warning(cifname + " has other symmetry operators than the control input (as sets "
                       "modulo lattice translations): " + diff);
  }

  // Wave vectors, componentwise within 1e-4.
  const int32_t ndm = rec::cdim.ndm;
  cif::Column wx = b.find_values("_cell_wave_vector_x");
  if (!wx) wx = b.find_values("_cell_wave_vector.x");
  cif::Column wy = b.find_values("_cell_wave_vector_y");
  if (!wy) wy = b.find_values("_cell_wave_vector.y");
  cif::Column wz = b.find_values("_cell_wave_vector_z");
  if (!wz) wz = b.find_values("_cell_wave_vector.z");
  if (wx && wy && wz) {
    // When the counts differ, the components are not compared.
    const int n = int(std::min({wx.length(), wy.length(), wz.length()}));
    std::string wd;
    if (n != ndm) {
      wd = " " + std::to_string(n) + " wave vector(s) against ndm= " + std::to_string(ndm);
    } else {
      for (int m = 1; m <= n; ++m) {
        const double c[3] = {cif::as_number(wx[m - 1]), cif::as_number(wy[m - 1]),
                             cif::as_number(wz[m - 1])};
        const float* k = &rec::kwave.k[rec::kwidx(1, m, 1)];
        bool differs = false;
        // Written as !(<=) so a NaN from an unparsable component counts as differing.
        for (int i = 0; i < 3; ++i) differs = differs || !(std::fabs(c[i] - k[i]) <= 1e-4);
        if (differs)
          wd += " k" + std::to_string(m) + "= " + fmtv(c[0]) + " " + fmtv(c[1]) + " " +
                fmtv(c[2]) + " against " + fmtv(k[0]) + " " + fmtv(k[1]) + " " + fmtv(k[2]);
      }
    }
    if (!wd.empty())
      control::warning(cifname + " has other wave vectors than the control input:" + wd);
  }
}

}  // namespace

// Skips leading whitespace and whole '#' comment lines, then compares the next five characters,
// case-folded, with data_. The stream is always rewound to the start, whether or not it is a CIF.
bool iscif(std::istream& in) {
  bool cif = false;
  for (;;) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof()) break;
    if (std::isspace(c)) continue;
    if (c == '#') {
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      continue;
    }
    char next[4] = {};
    in.read(next, 4);
    std::string head(1, char(c));
    // gcount gives the characters actually read, so a file shorter than five characters still
    // compares correctly.
    head.append(next, std::size_t(in.gcount()));
    for (char& ch : head) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    cif = head == "data_";
    break;
  }
  in.clear();
  in.seekg(0);
  return cif;
}

void rdcifrefs(std::istream& in, const std::string& name, const PutRef& put) {
  // Read whole first: the parser's stream buffer would bound a line at its
  // own size, far below the bound every other input of the run has.
  std::string text, line;
  for (int32_t lineno = 1;; ++lineno) {
    const textio::LineRead got = textio::readline(in, line);
    if (got == textio::LineRead::end) break;
    if (got == textio::LineRead::toolong)
      unreadable(name + ", line " + std::to_string(lineno),
                 "a line longer than " + std::to_string(textio::maxline) + " characters");
    text += line;
    text += '\n';
  }
  cif::Document doc;
  try {
    // A parse error from gemmi becomes an unreadable-file stop with gemmi's message.
    doc = cif::read_memory(text.data(), text.size(), name.c_str());
  } catch (const std::exception& e) {
    unreadable(name, e.what());
  }
  const cif::Loop* loop = detail::cifrefloop(doc);
  if (!loop) unreadable(name, "no data block holds a loop of _refln_index_h");
  // The crystal check runs only on the block whose items hold this very loop (pointer identity),
  // once per matching item.
  for (cif::Block& b : doc.blocks)
    for (const cif::Item& it : b.items)
      if (it.type == cif::ItemType::Loop && &it.loop == loop) checkcrystal(b, name);

  const int32_t idm = rec::cdim.idm;
  const control::MapKind& kind = control::mapkind();
  const bool mem = kind.mem, patterson = kind.patterson;
  const bool dfourier = kind.difference;
  const std::string cifname = "the CIF " + name;

  const detail::CifCols cols = detail::cifcols(*loop);
  const int* ih = cols.ih;
  const int ifo = cols.fo, iint = cols.inten, isig = cols.sig, ifc = cols.fc, ifc2 = cols.fc2;
  const int ia = cols.a, ib = cols.b, iphase = cols.phase;
  const bool ab = cols.ab();
  static const char* const kIndex[6] = {"index_h",   "index_k",   "index_l",
                                        "index_m_1", "index_m_2", "index_m_3"};
  // Every index the run's dimension needs must have a column; higher ones may be missing.
  for (int k = 0; k < idm; ++k)
    if (ih[k] < 0)
      control::quit(cifname + " has no _refln_" + kIndex[k] + " for a " + std::to_string(idm) +
                    "-dimensional run");

  // The required columns depend on the map kind: phases (or A and B) for a phased map, a
  // calculated modulus for a difference map, sigmas for MEM.
  if (ifo < 0 && iint < 0)
    control::quit(cifname + " has no observed modulus (_refln_F_meas or _refln_F_squared_meas)");
  if (kind.phases && iphase < 0 && !ab)
    control::quit(cifname +
                  " has no phases (_refln_phase_calc, or _refln_A_calc and _refln_B_calc): "
                  "it makes only a Patterson map (iplot= 1)");
  if (dfourier && ifc < 0 && ifc2 < 0 && !ab)
    control::quit(cifname +
                  " has no calculated modulus (_refln_F_calc, _refln_F_squared_calc, or "
                  "_refln_A_calc and _refln_B_calc) for a difference-Fourier map");
  if (mem && isig < 0)
    control::quit(cifname + " has no sigma of the observed " +
                  (ifo >= 0 ? "modulus (_refln_F_meas_sigma)" : "intensity (_refln_F_squared_sigma)") +
                  " for a MEM map");

  const double deg = 180.0 / 3.14159265358979323846;
  // A row at fault is named by its number in the loop and by its line.
  const auto at = [&](std::size_t r) {
    const int ln = cifrowline(in, r);
    return "reflection " + std::to_string(r + 1) + (ln > 0 ? " (line " + std::to_string(ln) + ")" : "");
  };
  for (std::size_t r = 0; r < loop->length(); ++r) {
    // A value this map needs must be a number; one it does not need may
    // also be ? or . (unknown, inapplicable), read as 0.
    const auto num = [&](int c, bool needed) -> double {
      // A missing column reads as 0.
      if (c < 0) return 0.0;
      const std::string& s = loop->val(r, std::size_t(c));
      const double d = cif::as_number(s);
      if (std::isnan(d)) {
        if (!needed && cif::is_null(s)) return 0.0;
        unreadable(name, at(r) + ": " + loop->tags[c] + " is " + s + ", not a number");
      }
      return d;
    };
    std::array<int32_t, 6> h{};
    for (int k = 0; k < 6; ++k) {
      if (ih[k] < 0) continue;
      const double d = num(ih[k], k < idm);
      // An index must be whole and within 1e9 before conversion to int32.
      if (d != std::floor(d) || std::fabs(d) > 1e9)
        unreadable(name, at(r) + ": " + loop->tags[ih[k]] + " is not a whole number");
      // Index columns beyond the run's dimension may be null or 0. Any other value is a satellite
      // reflection the run cannot use.
      if (k < idm) {
        h[k] = int32_t(d);
      } else if (d != 0) {
        control::quit(cifname + " holds satellite reflections (" + loop->tags[ih[k]] +
                      " not 0) and the run is " + std::to_string(idm) + "-dimensional");
      }
    }
    double fo = 0, sig = 0;
    if (ifo >= 0) {
      fo = num(ifo, true);
      sig = num(isig, mem);
    } else {
      // F = sqrt(max(0, I)); sigma(F) = sigma(I) / (2F), with F not taken
      // below sqrt(sigma(I)): a weak or negative intensity has F = 0 (or
      // small) and sigma(F) = sqrt(sigma(I))/2, finite and continuous.
      const double i = num(iint, true), s = num(isig, mem);
      fo = std::sqrt(std::max(0.0, i));
      const double d = 2.0 * std::sqrt(std::max({i, s, 0.0}));
      sig = d > 0 ? s / d : 0.0;
    }
    double fc = 0, phase = 0;
    if (ifc >= 0) {
      fc = num(ifc, dfourier);
    } else if (ifc2 >= 0) {
      fc = std::sqrt(std::max(0.0, num(ifc2, dfourier)));
    } else if (ab) {
      // From A and B the modulus is sqrt(A^2 + B^2).
      fc = std::hypot(num(ia, dfourier), num(ib, dfourier));
    }
    // A CIF phase belongs to F = sum f exp(+2 pi i h.x); the program's
    // structure factors to exp(-2 pi i h.x): the phase changes sign.
    if (iphase >= 0)
      phase = -num(iphase, !patterson);
    else if (ab)
      phase = -std::atan2(num(ib, !patterson), num(ia, !patterson)) * deg;
    // Brings the phase into (-180, 180]: -190 becomes 170, and 540 becomes 180 and stays there.
    phase = std::fmod(phase, 360.0);
    if (phase <= -180.0) phase += 360.0;
    if (phase > 180.0) phase -= 360.0;
    if (phase == 0.0) phase = 0.0;  // no -0 in the echo
    // The order handed to put is Fo, Fc, phase, sigma.
    const float v[4] = {float(fo), float(fc), float(phase), float(sig)};
    for (float x : v)
      if (!std::isfinite(x))
        unreadable(name, at(r) + ": a value is beyond the single-precision range");
    // put returning false ends the reading early without an error.
    if (!put(h, v)) return;
  }
}

namespace {

// One list-directed value: an integer (optional sign, digits) or a real
// (Fortran forms, D exponents too).
bool parseint(const std::string& t, std::int64_t& v) {
  // Callers pass a nonempty token. At most 12 digits keeps stoll from overflowing, and then the
  // value must fit int32.
  std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (i == t.size() || t.size() - i > 12) return false;
  for (std::size_t k = i; k < t.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(t[k]))) return false;
  v = std::stoll(t);
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

bool parsereal(std::string t, double& v) {
  bool digit = false;
  for (char& c : t) {
    // A D exponent becomes e. Only digits, signs, the point and exponent letters are allowed, so
    // strtod cannot accept inf, nan or hex forms, and it must consume the whole token.
    if (c == 'd' || c == 'D') c = 'e';
    if (std::isdigit(static_cast<unsigned char>(c))) digit = true;
    else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') return false;
  }
  if (!digit) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtod(t.c_str(), &end);
  return end == t.c_str() + t.size();
}

}  // namespace

textio::RecRead readfreerec(const std::function<bool(std::string&)>& nextline, std::size_t nint,
                            std::size_t n, std::vector<textio::Field>& out, std::string& err,
                            const textio::AcceptField& accept) {
  // Fields from nint on are reals; take parses each field by its kind.
  out.assign(n, textio::Field{});
  for (std::size_t k = nint; k < n; ++k) out[k].kind = 'r';
  std::size_t got = 0;
  // A comma at the start of a record or right after another comma stores a null, leaving that
  // field at its default.
  bool comma = true;  // a comma now makes a null value (as at the start of the record)
  // Stores token t as value got (t empty: a null value, left 0).
  const auto take = [&](const std::string& t) {
    if (got >= n) return true;
    textio::Field& f = out[got];
    if (!t.empty()) {
      const bool ok = f.kind == 'i' ? parseint(t, f.i) : parsereal(t, f.r);
      if (!ok) {
        err = "value " + std::to_string(got + 1) + " (\"" + t + "\") is not " +
              (f.kind == 'i' ? "an integer" : "a number");
        return false;
      }
      std::string why;
      if (accept && !accept(got, f, why)) {
        err = "value " + std::to_string(got + 1) + " " + why;
        return false;
      }
    }
    ++got;
    return true;
  };
  std::string line;
  bool any = false;
  while (got < n) {
    // End of input inside a record that already read a value is a cut record; otherwise it is the
    // plain end.
    if (!nextline(line)) return any ? textio::RecRead::cut : textio::RecRead::end;
    std::size_t p = 0;
    for (;;) {
      while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '\r')) ++p;
      // Values past the n-th on a line are ignored.
      if (p >= line.size() || got >= n) break;
      any = true;
      if (line[p] == ',') {
        if (comma && !take("")) return textio::RecRead::bad;
        comma = true;
        ++p;
        continue;
      }
      // A slash ends the record early; the fields not yet read keep their defaults.
      if (line[p] == '/') return textio::RecRead::record;
      const std::size_t q = line.find_first_of(" \t\r,/", p);
      const std::string tok = line.substr(p, q == std::string::npos ? std::string::npos : q - p);
      p = q == std::string::npos ? line.size() : q;
      comma = false;
      // A repeat count r*v stores v r times: 3*0.5 gives three values of 0.5, while 3* gives three
      // nulls.
      const std::size_t star = tok.find('*');
      if (star == std::string::npos) {
        if (!take(tok)) return textio::RecRead::bad;
        continue;
      }
      std::int64_t rep = 0;
      if (star == 0 || !parseint(tok.substr(0, star), rep) || rep < 1) {
        err = "value " + std::to_string(got + 1) + " (\"" + tok + "\") has no repeat count";
        return textio::RecRead::bad;
      }
      for (std::int64_t k = 0; k < rep && got < n; ++k)
        if (!take(tok.substr(star + 1))) return textio::RecRead::bad;
    }
    // The terminator needs no more than its first value.
    if (got > 0 && out[0].kind == 'i' && out[0].i == 999) break;
  }
  return textio::RecRead::record;
}

}  // namespace ssmem::fourier
