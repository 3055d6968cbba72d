/*
 * Parses the program's command line with getopt_long into the process-wide records::options, and
 * the "init" subcommand's line into an InitOptions, returning an Action for main() to act on.
 * Helpers in the unnamed namespace turn optarg into a checked whole number, a finite float, a
 * non-empty file name or one word of a list; each fills the message on refusal, and the first
 * refused option ends parsing. Rules that tie options together are checked after the loop, so the
 * options' order doesn't matter for them. Each parser sets optind to 0, so it can be called again
 * in the same process.
 */
#include "driver/options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <vector>

#include "control/memory.h"
#include "records/driver.h"

#ifndef SSMEM_DATADIR
// Defaults for builds that don't define these; they appear only in the usage texts, joined to the
// neighbouring literals by string-literal concatenation.
#define SSMEM_DATADIR "/usr/local/share/ssmem"
#endif
#ifndef SSMEM_DOCDIR
#define SSMEM_DOCDIR "/usr/local/share/doc/ssmem"
#endif

namespace ssmem::driver {

namespace {

// A decimal whole number within [lo, hi]: errno catches overflow of long, end == s an empty or
// non-numeric string, and *end text left over. So "8x" and "" are refused, and "2000" is refused
// for a range of 0 to 1024.
bool toint(const char* s, int lo, int hi, int& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || v < lo || v > hi) return false;
  out = int(v);
  return true;
}

// A finite real that fits a float: "nan" and "inf" parse but fail isfinite, and "1e39" passes
// strtod yet exceeds the float maximum, so it is refused before the narrowing cast.
bool toreal(const char* s, float& out) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s, &end);
  if (errno != 0 || end == s || *end != '\0' || !std::isfinite(v) ||
      std::fabs(v) > std::numeric_limits<float>::max())
    return false;
  out = float(v);
  return true;
}

// An option's file name: refused when empty.
bool filename(std::string& out, const char* option, std::string& message) {
  // Reads getopt's global optarg, so it is called only while handling the option just returned.
  out = optarg;
  if (!out.empty()) return true;
  message = std::string(option) + " wants a file name";
  return false;
}

// An option's word among its choices, the message listing them otherwise.
bool choice(const std::string& word, std::initializer_list<const char*> names, const char* option,
            std::string& message) {
  std::string list;
  std::size_t i = 0;
  for (const char* n : names) {
    if (word == n) return true;
    // Separators: nothing before the first name, " or " before the last, ", " otherwise; {"png",
    // "svg", "pdf"} gives "png, svg or pdf".
    list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(n);
    ++i;
  }
  // For example: --figures is png, svg or pdf, not "gif".
  message = std::string(option) + " is " + list + ", not \"" + word + "\"";
  return false;
}

// An option's number: a real that passes ok, the message saying what it wants.
template <class Ok>
bool number(float& out, Ok ok, const char* option, const char* wants, std::string& message) {
  // The predicate runs only on a value toreal accepted; the message quotes optarg as typed.
  if (toreal(optarg, out) && ok(out)) return true;
  message = std::string(option) + " wants " + wants + ", not \"" + optarg + "\"";
  return false;
}

}  // namespace

const char* version() { return "ssmem 1.0"; }

std::string usage() {
  return "usage: ssmem [options] < control-input > listing\n"
         "       ssmem init FILE [options] > control-input   (ssmem init --help)\n"
         "\n"
         "Reads the keyword control input on the standard input and writes the\n"
         "listing on the standard output; notes, warnings and the reason a run\n"
         "stopped (\"ssmem: error: ...\", with the control-input line at fault) go to\n"
         "the standard error. Without options the run is exactly what the control\n"
         "input says.\n"
         "\n"
         "options:\n"
         "  -h, --help            this text\n"
         "  -V, --version         the program's version\n"
         "  -j, --threads N       worker threads (default 0: every core)\n"
         "      --ccp4            also write the final map as CCP4/MRC file(s)\n"
         "      --c2-target X     MEM: stop after the first kept cycle with c2 <= X\n"
         "                        (X = 1: the data fitted within their sigmas)\n"
         "      --solver NAME     MEM solver: classic (default) or entropy (the map\n"
         "                        of maximum entropy at c2 = the target, default 1)\n"
         "      --prior FILE      entropy solver: prior density (map-file format,\n"
         "                        positive values)\n"
         "      --wisdom FILE     plan the transforms by timing (faster, above all\n"
         "                        on awkward grids) and keep the plans in FILE, made\n"
         "                        when missing: every run with the same FILE repeats\n"
         "                        the same plans and so the same listing\n"
         "      --figures[=KIND]  also draw every section as a figure through cairo,\n"
         "                        KIND png (default), svg or pdf: <sheet>_<n>.png\n"
         "                        beside calcomp<sheet>.ps, <prefix>_section.png\n"
         "                        when no section is drawn, <prefix>_convergence.png\n"
         "                        after MEM\n"
         "      --figures-peaks   --figures with the listed peaks marked and numbered\n"
         "      --peaks FILE      write the peak list as CSV: fitted positions,\n"
         "                        site symmetry, nearest-neighbour distances\n"
         "      --write-map       write the map file (flnm2) in every kind of run,\n"
         "                        not only after MEM\n"
         "      --progress        MEM: a progress line on the standard error (cycle,\n"
         "                        c2, rfact, time); shown anyway on a terminal\n"
         "      --log FILE        MEM: a CSV row per cycle line of the listing (cycle,\n"
         "                        step or lambda, c2, rfact, rwfact, kept)\n"
         "      --max-memory SIZE the memory the run may use (e.g. 800M, 4G); default:\n"
         "                        the smaller of MemAvailable and the cgroup limit.\n"
         "                        A run whose estimate is larger is refused first\n"
         "\n"
         "MEM step (\"ex1=\", \"ex2=\"): the step that suits the data scales with\n"
         "1/max|V*D/w| of the first difference map and varies by orders of magnitude\n"
         "between data sets. When the first update applies an exponent above 20, a\n"
         "warning names the step that keeps the largest at 1: start from that. When\n"
         "the iteration ends, a note tells how (cycle limit, step exhausted, c2\n"
         "target), with c2 and the R factors at the start and the end.\n"
         "\n"
         "environment:\n"
         "  CLCMPPATH             directory of the PostScript prolog gprim.ps; unset:\n"
         "                        " SSMEM_DATADIR ",\n"
         "                        then ../share/ssmem beside the program's directory\n"
         "\n"
         "exit status: 0 normal end (also \"nsh= 0\": the map made, nothing drawn);\n"
         "1 a file that cannot be opened or written; 2 input refused (a value, a\n"
         "keyword, a reflection or map file, data MEM cannot iterate on, a bad\n"
         "command line); 3 an internal error; 130 (Ctrl-C) or 143 (SIGTERM): a MEM\n"
         "run interrupted, its map written after the attempt under way (peaks and\n"
         "drawing skipped); a second Ctrl-C stops at once.\n"
         "\n"
         "manual: " SSMEM_DOCDIR "/manual.md\n"
         "(docs/manual.md in the source tree): every line of the control input,\n"
         "the reflection file, the files a run writes, the grid and the MEM step.\n";
}

// Options are stored into records::options as they are read, so on usage_error the options before
// the refused one are already set.
Action parseoptions(int argc, char** argv, std::string& message) {
  // Long-only codes start at 256, above any character value, so they never clash with 'h', 'V',
  // 'j' or the ':' of a missing value.
  enum {
    kCcp4 = 256, kC2target, kSolver, kPrior, kWisdom, kFigures, kFigpeaks, kPeaks, kWritemap,
    kProgress, kLog, kMaxmemory
  };
  static const option longopts[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {"threads", required_argument, nullptr, 'j'},
      {"ccp4", no_argument, nullptr, kCcp4},
      {"c2-target", required_argument, nullptr, kC2target},
      {"solver", required_argument, nullptr, kSolver},
      {"prior", required_argument, nullptr, kPrior},
      {"wisdom", required_argument, nullptr, kWisdom},
      {"figures", optional_argument, nullptr, kFigures},
      {"figures-peaks", no_argument, nullptr, kFigpeaks},
      {"peaks", required_argument, nullptr, kPeaks},
      {"write-map", no_argument, nullptr, kWritemap},
      {"progress", no_argument, nullptr, kProgress},
      {"log", required_argument, nullptr, kLog},
      {"max-memory", required_argument, nullptr, kMaxmemory},
      {nullptr, 0, nullptr, 0},
  };
  auto& o = records::options;
  optind = 0;  // 0, not 1: glibc then starts afresh, also on a second call
  // With opterr at 0 getopt prints nothing; every refusal goes back through message instead.
  opterr = 0;
  Action action = Action::run;
  for (;;) {
    // The leading ':' makes a missing value return ':' rather than '?', so the two errors get
    // their own messages.
    const int c = getopt_long(argc, argv, ":hVj:", longopts, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'h':
        action = Action::help;
        break;
      case 'V':
        // Help wins over version in either order: -V after -h leaves help, and -h after -V
        // overwrites version.
        if (action != Action::help) action = Action::version;
        break;
      case 'j':
        // The range is 0 to 1024; 0 is the default that the usage text calls every core.
        if (!toint(optarg, 0, 1024, o.threads)) {
          message = std::string("--threads wants a whole number 0 to 1024, not \"") + optarg + "\"";
          return Action::usage_error;
        }
        break;
      case kCcp4:
        o.ccp4 = true;
        break;
      case kC2target:
        // Only the sign is checked here; the solver-dependent rule waits for the end of the loop,
        // since --solver may come later.
        if (!number(o.c2target, [](float v) { return v >= 0.0f; }, "--c2-target",
                    "a number >= 0", message))
          return Action::usage_error;
        // Tells a target given as 0 apart from the default left in the record.
        o.c2target_set = true;
        break;
      case kSolver:
        o.solver = optarg;
        if (!choice(o.solver, {"classic", "entropy"}, "--solver", message))
          return Action::usage_error;
        break;
      case kPrior:
        if (!filename(o.prior, "--prior", message)) return Action::usage_error;
        break;
      case kWisdom:
        if (!filename(o.wisdom, "--wisdom", message)) return Action::usage_error;
        break;
      case kFigures:
        // An optional argument binds only as "--figures=svg": "--figures svg" leaves optarg null,
        // gives png, and "svg" is then refused as an unexpected argument.
        o.figures = optarg ? optarg : "png";
        if (!choice(o.figures, {"png", "svg", "pdf"}, "--figures", message))
          return Action::usage_error;
        break;
      case kFigpeaks:
        o.figurespeaks = true;
        break;
      case kPeaks:
        if (!filename(o.peaks, "--peaks", message)) return Action::usage_error;
        break;
      case kWritemap:
        o.writemap = true;
        break;
      case kProgress:
        o.progress = true;
        break;
      case kLog:
        if (!filename(o.log, "--log", message)) return Action::usage_error;
        break;
      case kMaxmemory:
        // A result of 0 or less is taken as unreadable, so a zero size is refused as well.
        o.maxmemory = control::parsesize(optarg);
        if (o.maxmemory <= 0) {
          message = std::string("--max-memory wants a size such as 800M or 4G, not \"") + optarg + "\"";
          return Action::usage_error;
        }
        break;
      case ':':
        // After a missing value, argv[optind - 1] is the option that wanted it.
        message = std::string("option ") + argv[optind - 1] + " wants a value";
        return Action::usage_error;
      default:
        // Reached on '?', getopt's code for an option not in either list.
        message = std::string("unknown option ") + argv[optind - 1];
        return Action::usage_error;
    }
  }
  // glibc's getopt moves non-option words to the end, so any word left anywhere on the line lands
  // here.
  if (optind < argc) {
    message = std::string("unexpected argument \"") + argv[optind] +
              "\": the control input is read from the standard input";
    return Action::usage_error;
  }
  // --figures-peaks alone turns on figures in the default kind, whichever of the two options came
  // first.
  if (o.figurespeaks && o.figures.empty()) o.figures = "png";
  // Checked after the loop, so "--prior F --solver entropy" and the reverse order are both
  // accepted.
  if (!o.prior.empty() && o.solver != "entropy") {
    message = "--prior needs --solver entropy";
    return Action::usage_error;
  }
  // Only a target given on the command line is checked here.
  if (o.c2target_set) {
    const std::string why = c2targetproblem(o.c2target, o.solver);
    if (!why.empty()) {
      message = "--c2-target: " + why;
      return Action::usage_error;
    }
  }
  return action;
}

std::string c2targetproblem(float target, const std::string& solver) {
  // Written as !(target >= 0) so that NaN is refused too; for example 0 passes for the classic
  // solver but fails the entropy test below.
  if (!(target >= 0.0f)) return "a chi-square target must be 0 or more";
  if (solver == "entropy" && !(target > 0.0f))
    return "the entropy solver's chi-square target must be above 0 (no map fits the data exactly)";
  return {};
}

std::string initusage() {
  return "usage: ssmem init FILE [options] > input\n"
         "\n"
         "Writes on the standard output a complete control input, commented block\n"
         "by block, for a map from the CIF reflection file FILE (coreCIF, mmCIF,\n"
         "SHELX .fcf, msCIF): cell, symmetry, wave vectors, F(000), Laue class,\n"
         "grid, MEM step, the CIF itself as the reflection file. What the file does\n"
         "not say is refused on the standard error (status 2), never guessed.\n"
         "\n"
         "options:\n"
         "  -h, --help            this text\n"
         "      --map KIND        fourier, difference, patterson or mem (default: mem\n"
         "                        with sigmas and phases, fourier with phases,\n"
         "                        patterson otherwise)\n"
         "      --spacing A       largest grid step in A (default d_min/4 of the data,\n"
         "                        for MEM at most 0.25)\n"
         "      --f000 N          F(000) where the CIF gives neither _exptl_crystal_F_000\n"
         "                        nor _chemical_formula_sum with _cell_formula_units_Z\n"
         "      --section WHERE   draw one section: peak (x1-x2 through the strongest\n"
         "                        peak of a Fourier map of the data; x1-x4 in\n"
         "                        superspace) or a number c (the plane x3 = c)\n"
         "\n"
         "manual: " SSMEM_DOCDIR "/manual.md, \"A first map from a CIF\".\n";
}

// argv[0] is "init", which getopt skips as the program name, so the subcommand's options start at
// argv[1].
Action parseinit(int argc, char** argv, InitOptions& o, std::string& message) {
  enum { kMap = 256, kSpacing, kF000, kSection };
  static const option longopts[] = {
      {"help", no_argument, nullptr, 'h'},
      {"map", required_argument, nullptr, kMap},
      {"spacing", required_argument, nullptr, kSpacing},
      {"f000", required_argument, nullptr, kF000},
      {"section", required_argument, nullptr, kSection},
      {nullptr, 0, nullptr, 0},
  };
  // Reset to 0 as in parseoptions, so scanning restarts at argv[1].
  optind = 0;
  opterr = 0;
  Action action = Action::run;
  std::vector<std::string> files;
  for (;;) {
    // "-": options and the file in any order.
    const int c = getopt_long(argc, argv, "-:h", longopts, nullptr);
    if (c == -1) break;
    switch (c) {
      // Code 1 is a non-option word, returned in place because of the leading '-'; every such word
      // is collected and counted after the loop.
      case 1:
        files.emplace_back(optarg);
        break;
      case 'h':
        action = Action::help;
        break;
      case kMap:
        o.map = optarg;
        if (!choice(o.map, {"fourier", "difference", "patterson", "mem"}, "--map", message))
          return Action::usage_error;
        break;
      case kSpacing:
        if (!number(o.spacing, [](float v) { return v > 0.0f; }, "--spacing",
                    "a step in A above 0", message))
          return Action::usage_error;
        break;
      case kF000:
        if (!number(o.f000, [](float v) { return v > 0.0f; }, "--f000",
                    "a number of electrons above 0", message))
          return Action::usage_error;
        // Tells an F(000) given on the command line apart from the record's default.
        o.f000set = true;
        break;
      case kSection:
        // Kept as typed, without a check here.
        o.section = optarg;
        break;
      case ':':
        message = std::string("option ") + argv[optind - 1] + " wants a value";
        return Action::usage_error;
      default:
        message = std::string("unknown option ") + argv[optind - 1];
        return Action::usage_error;
    }
  }
  // Help returns before the file count, so "ssmem init --help" works without a CIF.
  if (action == Action::help) return action;
  if (files.size() != 1) {
    // No word gives the first message and two or more words give the second.
    message = files.empty() ? "ssmem init wants the CIF to read" : "ssmem init reads one CIF";
    return Action::usage_error;
  }
  o.file = files[0];
  return action;
}

}  // namespace ssmem::driver
