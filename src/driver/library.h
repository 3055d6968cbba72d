// The program as a library: a map made from arrays in this process, for the
// Python module. The stages run on the process-wide records as in a run, so
// calls are taken one at a time (a lock inside); the map files of the run
// go to a scratch folder, removed afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/init.h"

namespace ssmem::driver {

struct MapCall {
  ArrayInput input;  // kind, crystal, grid (reflections, map: set by makemap)
  // Per reflection: 3 + ndm indices (hkl of input), Fo, Fc, the phase in
  // degrees in the program's convention, sigma (MEM).
  std::vector<float> fo, fc, phase, sigma;
  std::vector<float> prior;       // entropy solver, on the whole grid; empty: uniform
  std::optional<float> c2target;  // none: the classic loop's own ending, 1 for entropy
  int threads = 0;                // worker threads; 0: every core
  // Asked after every MEM attempt; a signal number stops the loop as that
  // signal would (0: go on).
  std::function<int()> poll;
  // Told every kept MEM cycle: cycle, c2, rfact.
  std::function<void(std::int64_t, double, double)> progress;
};

struct MapOutcome {
  std::vector<int> hmax;   // grid divisions, one per dimension
  std::vector<float> map;  // the density on the grid, axis 1 fastest
  std::string listing, notes;
  float f000 = 0.0f;       // F(000) used
  // MEM: how the loop ended (mem::Ending's name), its verdict line and figures.
  bool mem = false;
  std::string ending, verdict;
  int cycles = 0, attempts = 0;
  float c2 = 0.0f, rfact = 0.0f, rwfact = 0.0f;
};

// Makes the map. A refusal, a stop of the run or the poll's stop throws
// control::Stop with the message; the process goes on.
MapOutcome makemap(MapCall call);

}  // namespace ssmem::driver
