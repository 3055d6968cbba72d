// Records of the MEM engine shared between the loop, the density update,
// the density modification and the phase update.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "records/fourier.h"

namespace ssmem::records {

inline constexpr int kHistBins = 1001;

// Mode of the current cycle: 1 (weight from each point's density) or 2.
struct CImode {
  std::int32_t imode = 0;
};
inline CImode cimode;



// Density modification: histogram, truncation form, scale of the
// "f000,f001:" values, fraction of positive area.
struct CHist {
  std::int32_t n[kHistBins];
};
inline CHist chist;
struct CIslct {
  std::int32_t islct = 0;
};
inline CIslct cislct;
struct CSc {
  float sc = 0.0f;
};
inline CSc csc;
struct CPfrac {
  float pfrac = 0.0f;
};
inline CPfrac cpfrac;

// One row per cycle line of the listing (kept and rejected attempts) of
// either solver, for the CSV log and the convergence figure. step is the
// classic loop's step or the entropy solver's lambda.
struct CycleRow {
  std::int64_t cycle = 0;
  double step = 0.0;
  double c2 = 0.0;
  double rfact = 0.0;
  double rwfact = 0.0;
  bool kept = false;
};
inline std::vector<CycleRow> cycles;

// The verdict of the last MEM loop, for a caller that runs the program in
// its own process (the library): how it ended (the name of mem::Ending),
// the verdict line and the figures of the end.
struct CVerdict {
  bool set = false;
  std::string ending, text;
  int cycles = 0, attempts = 0;
  float c2 = 0.0f, rfact = 0.0f, rwfact = 0.0f;
};
inline CVerdict cverdict;

// The density-modification log "fort.30": created by the first line of the
// run, appended to afterwards.
inline std::ofstream log30;

// The CSV log of the cycle rows (--log): its name, and the file appended to
// once the first row has made it (empty name: no log).
inline std::string csvname;
inline std::ofstream csvlog;

inline void reset_mem() {
  cimode = CImode{};
  for (int i = 0; i < kHistBins; ++i) chist.n[i] = 0;
  cislct = CIslct{};
  csc = CSc{};
  cpfrac = CPfrac{};
  cycles.clear();
  cverdict = CVerdict{};
  if (log30.is_open()) log30.close();
  log30.clear();
  csvname.clear();
  if (csvlog.is_open()) csvlog.close();
  csvlog.clear();
}

}  // namespace ssmem::records
