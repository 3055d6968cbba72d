// The run in the order of the control-input lines and of the listing.
#include "driver/driver.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control/interrupt.h"
#include "control/mapkind.h"
#include "control/memory.h"
#include "control/notes.h"
#include "control/outputs.h"
#include "control/reader.h"
#include "control/run.h"
#include "control/stop.h"
#include "crystal/axes.h"
#include "crystal/lattice.h"
#include "crystal/symmetry.h"
#include "drawing/drawing.h"
#include "drawing/figures.h"
#include "fourier/ccp4.h"
#include "fourier/expansion.h"
#include "fourier/grid.h"
#include "fourier/gridfit.h"
#include "fourier/mapdata.h"
#include "fourier/mapfile.h"
#include "fourier/maps.h"
#include "fourier/peaks.h"
#include "fourier/reflections.h"
#include "fourier/rfactor.h"
#include "mem/denmod.h"
#include "mem/entropy.h"
#include "mem/memloop.h"
#include "mem/update.h"
#include "mem/verdict.h"
#include "numeric/numeric.h"
#include "plot/prolog.h"
#include "records/control.h"
#include "records/crystal.h"
#include "records/driver.h"
#include "records/fourier.h"
#include "textio/textio.h"

namespace ssmem::driver {

using namespace control;

namespace {

using textio::item;

// Whether two file names (blank-padded) name the same file.
bool samefile(std::string_view a, std::string_view b) {
  const std::filesystem::path pa(a.substr(0, istrln(a))), pb(b.substr(0, istrln(b)));
  std::error_code ec;
  return pa == pb || std::filesystem::equivalent(pa, pb, ec);
}

// The memory a run holds at its peak, from figures measured on real runs
// (the manual's Limits): bytes per grid point, per symmetry-independent
// point (about nt over the order of the group, in both spaces; the MEM
// solvers keep several values of each) and per reflection read, above the
// program itself. Rounded up, so that a run refused would not have fitted.
// The entropy solver also holds per reflection up to 60 curvature pairs of
// its preconditioner (1920 bytes: two vectors of a and b parts in double)
// and about twenty vectors of multipliers, gradients and directions.
std::int64_t runbytes(std::int64_t nt, std::int64_t nref) {
  // Per grid point: the map and its half spectrum (in one array with room
  // for both, but in a MEM run), and in a MEM run the orbit map of the
  // gather while it is built.
  constexpr std::int64_t kBase = 16 << 20, kPerRef = 120, kPerRefEntropy = 2324;
  const bool memrun = mapkind().mem;
  const bool entropy = memrun && records::options.solver == "entropy";
  const std::int64_t perpoint = memrun ? 12 : 5;
  const std::int64_t perindep = !memrun ? 14 : entropy ? 72 : 13;
  const std::int64_t order = std::max<std::int64_t>(
      1, std::int64_t{crystal::getnsymo()} * (crystal::geticent() == 1 ? 2 : 1) * records::cnct.ncnt);
  return kBase + perpoint * nt + perindep * (nt / order + 1) +
         (kPerRef + (entropy ? kPerRefEntropy : 0)) * nref;
}

}  // namespace

void MAIN(bool setuponly) {
  auto& flnm = records::cfilename.flnm;
  auto& iwflag = records::cwflag.iwflag;

  // A run with figures that cannot draw them stops before any work.
  if (!drawing::figext().empty()) drawing::figready();

  // 1. Units and skip mode.
  records::const0.c[0] = 2.0f * numeric::getpi();
  setinp(5);
  setout(6);
  setskp(1);

  // 2. Output-control flags.
  // "iwflag= 0" alone stands for the defaults, as the first value 0 does;
  // any other short list is refused as missing values.
  freadiv("iwflag=", 0, iwflag, 1);
  if (lonezero("iwflag=")) {
    iwflag[0] = 0;
  } else {
    freadiv("iwflag=", 6, iwflag, 0);
  }
  if (iwflag[0] == 0) {
    const std::int32_t defaults[6] = {0, 1, 1, 4, 2, 3};
    numeric::vcpyi(defaults, iwflag, 6);
  }
  textio::wfmt("(1x,a,6i3)", {item("output control flags  "), item(iwflag[0]), item(iwflag[1]),
                              item(iwflag[2]), item(iwflag[3]), item(iwflag[4]),
                              item(iwflag[5])});

  // 3-5. File names; the side files take the map file's prefix.
  freadc("flnm1=", 1, flnm[0], 1);
  freadc("flnm2=", 1, flnm[1], 1);
  std::string prefix(80, ' ');
  std::int32_t n = 0;
  getflnmprfx(flnm[1], prefix, n);
  const std::string p = prefix.substr(0, n);
  textio::wfree({item("n,prefix="), item(n), item(","), item(p)});
  flnm[2] = p + ".win";
  flnm[2].resize(80, ' ');
  flnm[3] = p + ".rho";
  flnm[3].resize(80, ' ');
  textio::wfree({item("flnm3="), item(flnm[2]), item(","), item("flnm4="), item(flnm[3])});
  // An 80-column map file name without a dot leaves no room for ".rho": the
  // text grid file would then overwrite the map file.
  if (flnm[3] == flnm[1]) quit("flnm2 leaves no room for .rho in flnm4", keyline("flnm2="),
         "a name of at most 76 characters, or one with a dot");

  // 6. Lattice.
  crystal::rdlc();

  // 7. Subsystems of a composite crystal.
  auto& cz = records::czmtrx;
  freadi("nsub=", 1, cz.nsub, 1);
  if (cz.nsub < 1 || cz.nsub > 3) quit("*** nsub invalid***", keyline("nsub="), "nsub= is 1, 2 or 3");
  if (cz.nsub > 1) freadiv("zmtrx=", 6, &cz.zmtrx[6], 0);
  if (cz.nsub == 3) freadiv("zmtrx=", 6, &cz.zmtrx[12], 0);
  if (iwflag[2] == 1) {
    std::vector<textio::Item> items = {item(" nsub="), item(cz.nsub)};
    for (int s = 2; s <= cz.nsub; ++s) {
      items.push_back(item(" zmtrx="));
      for (int i = 0; i < 6; ++i) items.push_back(item(cz.zmtrx[i + 6 * (s - 1)]));
    }
    textio::wfmt("(a,i2,(a,6i2))", std::span<const textio::Item>(items));
  }

  // 8. Symmetry.
  crystal::rdsymo(1);

  // 9. Metric tensors and the cell volume.
  crystal::getgij(cz.zmtrx, cz.nsub);
  const float* m = records::mtrtns.m[0];
  const float vol = m[0] * m[4] * m[8];
  textio::wfree({item("vol="), item(vol)});
  setvol(vol);

  // 10. Reflection header.
  fourier::rdiob0();

  // 11. From here on each keyword line follows directly.
  setskp(0);
  setinp(5);

  // 12. Laue class.
  // The whole text is kept for the other spellings of a class ("m-3m");
  // the listing shows the five columns of the field.
  std::string lgr(80, ' ');
  freadc("lgr=", 1, lgr, 1);
  textio::wfree({item("lgr="), item(lgr.substr(0, 5))});
  records::cwght.lgr = laueclass(lgr.substr(0, istrln(lgr)));
  if (records::cwght.lgr == 0)
    quit("lgr is wrong", keyline("lgr="),
         "'" + lgr.substr(0, istrln(lgr)) + "' is not a Laue class; accepted: " + lauenames());
  // Another spelling of the class is named on the standard error.
  const std::string canonical = lauename(records::cwght.lgr);
  if (lgr.substr(0, 5) != (canonical + "     ").substr(0, 5))
    note("lgr= '" + lgr.substr(0, istrln(lgr)) + "' read as the Laue class " + canonical);

  // 13. Axis setting.
  std::int32_t jbc = 0;
  freadi("jbc=", 1, jbc, 1);
  if (jbc == 0) jbc = 1;
  textio::wfree({item("jbc="), item(jbc)});
  setjbc(jbc);
  if (jbc == -1) {
    crystal::readitr();
    crystal::reads1234();
  } else if (jbc == -2) {
    std::int32_t isetting = 0;
    freadi("isetting=", 1, isetting, 1);
    crystal::setumtrx(isetting);
    crystal::readvmtrx();
    crystal::setdqmtrx();
    crystal::setdr();
    crystal::reads1234();
  }

  // 14. Kind of map and the grid.
  auto& iplot = records::cplt.iplot;
  std::int32_t hmax[6] = {};
  freadi("iplot=", 1, iplot, 1);
  freadiv("hmax=", 6, hmax, 0);
  textio::wfmt("(a,i2,a,6i4)", {item("iplot="), item(iplot), item(" hmax="), item(hmax[0]),
                                item(hmax[1]), item(hmax[2]), item(hmax[3]), item(hmax[4]),
                                item(hmax[5])});
  // Its magnitude must exist.
  if (iplot == std::numeric_limits<std::int32_t>::min()) quit("iplot out of range", keyline("iplot="));
  const std::int32_t idm = crystal::getidm();
  // From here on a Patterson run works in the Patterson group; the listing
  // above keeps the operators as read.
  if (mapkind().patterson && crystal::pattersongroup()) {
    note("Patterson run: the map has the Patterson group, " +
         std::to_string(crystal::getnsymo()) +
         " rotations without translations (centring kept) and the centre");
  }
  fourier::setng(hmax);
  fourier::calmm(hmax, idm);
  fourier::setitt(hmax);
  // A translation off the grid steps, or a rotation that takes the grid onto
  // another, gives a wrong map: refused before any work.
  {
    const std::string why =
        fourier::gridfitmessage(fourier::gridfit(fourier::groupops(), idm, hmax), hmax);
    if (!why.empty()) quit(why);
  }

  // 15. Peak threshold.
  float pkmin = 0.0f;
  freadr("pkmin=", 1, pkmin, 0);
  textio::wfmt("(a,f10.5)", {item("pkmin="), item(pkmin)});
  if (pkmin <= 0.0f) quit("pkmin should be positive", keyline("pkmin="));
  if (iplot == 0)
    quit("do not support iplot=0", keyline("iplot="),
         "1 Patterson, 2 Fourier, 3 difference Fourier, 4 to 6 MEM");

  // 16. Phase-update threshold.
  float rwmin = 0.0f;
  if (mapkind().rwmin) {
    freadr("rwmin=", 1, rwmin, 0);
    textio::wfree({item("rwmin="), item(rwmin)});
  }
  setrwmin(rwmin);

  // 17. Grid capacity: the indices, then the memory the grid alone needs.
  const std::int32_t nt = fourier::getnt();
  if (nt > records::ntmax) {
    textio::wfree({item("nts="), item(records::ntmax)});
    quit("nt > nts", keyline("hmax="),
         "the grid has " + std::to_string(nt) + " points or more, at most " + std::to_string(records::ntmax) +
             " (2^30) are possible with 32-bit grid indices");
  }
  checkmemory(runbytes(nt, 0), "the grid of " + std::to_string(nt) + " points");

  // 18. MEM iteration settings.
  auto& cnex = records::cnex;
  std::int32_t icont = 0;
  if (mapkind().mem) {
    freadr("ex1=", 1, cnex.ex1, 1);
    freadr("ex2=", 1, cnex.ex2, 0);
    freadi("nex1=", 1, cnex.nex1, 0);
    freadi("nex2=", 1, cnex.nex2, 0);
    freadi("icont=", 1, icont, 0);
    textio::wfmt("(2(a,e10.3,3x),2(a,i3,3x),a,i1)",
                 {item("ex1="), item(cnex.ex1), item("ex2="), item(cnex.ex2), item("nex1="),
                  item(cnex.nex1), item("nex2="), item(cnex.nex2), item("icont="), item(icont)});
  } else {
    cnex.ex1 = 0.0f;
    cnex.ex2 = 0.0f;
  }

  // 19. Record layout of the reflection file.
  std::string frmt(80, ' ');
  freadc("frmt=", 1, frmt, 1);
  textio::wfree({item("frmt="), item(frmt.substr(0, istrln(frmt)))});

  // 20. Drawing device and reflection listing.
  std::int32_t ldev = 0, iwhkl = 0;
  freadi("ldev=", 1, ldev, 1);
  freadi("iwhkl=", 1, iwhkl, 0);
  textio::wfmt("(a,i1,a,i1)", {item("ldev="), item(ldev), item(" iwhkl="), item(iwhkl)});

  // The map file written at the end of a MEM run would replace the reflections.
  if ((mapkind().mem || records::options.writemap) && samefile(flnm[0], flnm[1]))
    quit("flnm2 names the reflection file flnm1", keyline("flnm2="));
  // So would the text grid, which a run with iplot < 0 writes to flnm4.
  if (textgrid() && samefile(flnm[0], flnm[3])) quit("flnm4 names the reflection file flnm1", keyline("flnm2="),
         "flnm4 is flnm2's prefix followed by .rho");

  // Nor may a file of an option (the MEM log, the peak list) replace the
  // reflections or the map.
  auto sparefiles = [&](const std::string& name, const char* option) {
    if (!name.empty() && (samefile(name, flnm[0]) || samefile(name, flnm[1])))
      quit(std::string(option) + " names the reflection file flnm1 or the map file flnm2");
  };
  const std::string& log = records::options.log;
  if (mapkind().mem) sparefiles(log, "--log");
  sparefiles(records::options.peaks, "--peaks");

  // No output may replace an input of the run, through any name or link.
  // The outputs named by now are checked before any work; every writer
  // checks its own file again when it opens it.
  protectinput(flnm[0], "the reflection file");
  if (records::cinput == nullptr) protectcontrolinput();
  if (!records::options.prior.empty()) {
    refusenotregular(records::options.prior);
    protectinput(records::options.prior, "the prior");
  }
  protectinput(plot::prologpath(true), "the PostScript prolog");
  if (mapkind().mem || records::options.writemap) checkoutput(flnm[1]);
  if (textgrid()) checkoutput(flnm[3]);
  if (mapkind().mem && !log.empty()) checkoutput(log);
  if (!records::options.peaks.empty()) checkoutput(records::options.peaks);
  if (mapkind().denmodlog) checkoutput("fort.30");
  if (records::options.ccp4)
    for (long s = 0; s < long(nt / records::cmm.mm[3]); ++s) checkoutput(fourier::ccp4name(p, s));

  // 21. Reflection list. A file without a single record makes no map; the
  // whole run must then fit.
  fourier::rdiob1(frmt, flnm[0]);
  if (records::fhkl.nref == 0) quit("no reflections in " + flnm[0].substr(0, istrln(flnm[0])));
  checkmemory(runbytes(nt, records::fhkl.nref), "the grid of " + std::to_string(nt) + " points and " +
                                                   std::to_string(records::fhkl.nref) + " reflections");

  // 22. An unusable map file name stops the run before the computation.
  openfileu(3, flnm[1], "UNKNOWN");
  closeunit(3);

  // 23. Observed structure factors over the group; independent points.
  fourier::symstf();
  float f0 = fourier::getf0();
  fourier::setindfindx();
  fourier::setindxindx();
  textio::wfree({item("ntf0="), item(fourier::getntf0()), item(" ntx0="),
                 item(fourier::getntx0())});
  // The reciprocal list is read no more (its count stays in ntf0): in P1 it
  // would hold a grid's worth of storage through the whole run.
  std::vector<std::int32_t>().swap(records::abcdri0.indf);
  if (setuponly) return;

  // 24. Initial map.
  auto& re = records::abcdri.re;
  if (!mapkind().mem) {
    // The synthesis on the run's data as values, held only while it runs:
    // the list of independent points is not kept twice through the run.
    fourier::initcr1(fourier::mapdataofrecords());
  } else if (icont == 0) {
    if (!mapkind().supported)
      quit("iplot=0 is not supported", keyline("iplot="), "a MEM map is iplot= 4, 5 or 6");
    mem::initcr0(f0);
  } else if (icont == 1) {
    fourier::rdmap(flnm[1]);
    // A map a multiplicative update cannot start from is refused before
    // anything is computed or written.
    mem::checkstartmap(re.data(), std::size_t(fourier::getnt()), getvol(),
                       "map file " + flnm[1].substr(0, istrln(flnm[1])));
    fourier::setxr0();
    fourier::getdmx();
  } else {
    // Without a starting density there is nothing to iterate on.
    quit("icont should be 0 or 1", keyline("icont="));
  }

  // 25. Lattice constants of a Patterson map.
  if (mapkind().patterson) fourier::wtlatticec();

  // 26. MEM iteration.
  float r1 = 0.0f, r2 = 0.0f, r3 = 0.0f;
  if (mapkind().mem) {
    mem::chsdenmodf(2);
    // Ctrl-C or SIGTERM ends the loop after the attempt under way.
    armsignals();
    const auto& o = records::options;
    mem::startlog(log);
    if (o.solver == "entropy") {
      mem::EntropySettings es;
      es.target = o.c2target_set ? o.c2target : 1.0f;
      es.maxiter = std::int64_t(cnex.nex1) + cnex.nex2;
      if (!o.prior.empty()) es.prior = mem::readprior(o.prior);
      es.startfromprior = icont == 0;
      mem::entropyloop(f0, r1, r2, r3, es);
    } else {
      mem::memloop(f0, r1, flnm[1], r2, r3,
                   o.c2target_set ? std::optional<float>(o.c2target) : std::nullopt);
    }
    if (!drawing::figext().empty())
      drawing::wtconvergence(p + "_convergence" + drawing::figext(),
                             o.c2target_set ? o.c2target : 1.0f);
    mem::endlog();
    if (interrupted() != 0) {
      // The best density so far, written as at a normal end; a second
      // signal meanwhile ends the process at once.
      fourier::getbrfromxr0();
      fourier::wtmap(flnm[1]);
      if (records::options.ccp4) fourier::wtccp4(p);
      closeallunits();
      textio::listing().flush();
      throw Stop{Exit(interruptstatus()), "interrupted"};
    }
    disarmsignals();
  }

  // 27. Whole map, its files, peaks and extremes. The files come first: a
  // peak search that stops leaves the map it searched. With --ccp4 the
  // symmetrised map is also written as CCP4/MRC file(s) named after the
  // prefix of flnm2, in every kind of run.
  fourier::getbrfromxr0();
  // With --write-map the map file of every kind of run.
  if (mapkind().mem || records::options.writemap) fourier::wtmap(flnm[1]);
  if (records::options.ccp4) fourier::wtccp4(p);
  fourier::pksearchnd(re.data(), pkmin);
  if (!records::options.peaks.empty()) fourier::wtpeakcsv(re.data(), records::options.peaks);
  float xmn[6] = {}, xmx[6] = {};
  fourier::getpeakcrd(re.data(), xmn, xmx);
  textio::wfmt("(a,f10.2,a,6f10.5)",
               {item("dmin="), item(fourier::getdmin()), item(" xmn="), item(xmn[0]),
                item(xmn[1]), item(xmn[2]), item(xmn[3]), item(xmn[4]), item(xmn[5])});
  textio::wfmt("(a,f10.2,a,6f10.5)",
               {item("dmax="), item(fourier::getdmax()), item(" xmx="), item(xmx[0]),
                item(xmx[1]), item(xmx[2]), item(xmx[3]), item(xmx[4]), item(xmx[5])});

  // 28. Final agreement of a MEM run.
  if (mapkind().mem) fourier::rfct(r1, r2, r3, iwhkl);

  // 29. Sections of the map.
  drawing::drwmap(re.data(), ldev);

  // 30. Normal end.
  closeallunits();
  textio::listing().flush();
}

}  // namespace ssmem::driver
