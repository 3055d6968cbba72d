// The command-line options of the run: what the program does beyond the
// control input. Parsed once by the driver before the run starts; every
// default leaves the run exactly as the control input alone describes it.
#pragma once

#include <cstdint>
#include <string>

namespace ssmem::records {

struct Options {
  // Worker threads for the transforms and grid loops; 0 = every core.
  int threads = 0;
  // Also write the final map as CCP4/MRC file(s).
  bool ccp4 = false;
  // MEM ends after the first kept cycle with c2 at or below the target.
  bool c2target_set = false;
  float c2target = 1.0f;
  // MEM solver: "classic" (the iteration of the control input) or "entropy".
  std::string solver = "classic";
  // Prior density for the entropy solver, in the map-file format; empty:
  // uniform.
  std::string prior;
  // FFTW wisdom file: transforms planned by timing, the plans kept there so
  // that every run with the file repeats them; empty: estimated plans.
  std::string wisdom;
  // Figures beside the plot sheets, through cairo: "png", "svg" or "pdf";
  // empty: none. figurespeaks marks the listed peaks on the sections.
  std::string figures;
  bool figurespeaks = false;
  // The peak list as CSV with fitted positions; empty: none.
  std::string peaks;
  // Write the map file in every kind of run, not only after MEM.
  bool writemap = false;
  // A progress line on the standard error during a MEM run (shown anyway
  // when the standard error is a terminal).
  bool progress = false;
  // A CSV file with one row per cycle line of a MEM run; empty: none.
  std::string log;
  // Bytes the run may use (--max-memory); 0: what the machine has free.
  std::int64_t maxmemory = 0;
};

inline Options options;

inline void reset_driver() { options = Options{}; }

}  // namespace ssmem::records
