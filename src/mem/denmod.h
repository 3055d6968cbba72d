// Density modification by histogram: analysis listing and smooth
// truncation of a full-grid map, with one line per call on fort.30.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "fourier/mapdata.h"

namespace ssmem::mem {

// islct 2 truncates the map smoothly (otherwise it is analysed only); sc
// scales the F(000) sums listed.
struct DenmodSettings {
  int islct = 0;
  float sc = 0.0f;
};
// The histogram of the map as modified (1001 bins), the fraction of it at
// or above zero, and the closing summary line (for fort.30).
struct DenmodResult {
  std::vector<int> hist;
  float pfrac = 0.0f;
  std::string line;
};
// The modification of map (the whole grid g) with p the fraction of the
// points kept above the truncation; the analysis goes to os. Reads no
// record.
DenmodResult denmod(const fourier::GridGeometry& g, const DenmodSettings& set, float* map,
                    float p, std::ostream& os);
// The same on the run's grid and settings, its histogram and fraction to
// the records and its summary line to fort.30.
void denmod(float* map, float p);
void chsdenmodf(int islct);
float getsc();

// Steps of denmod, exposed for testing (on the run's grid and listing).
void getminmax(const float* map, float& rmx, float& rmn, float* colmax);
float getrc(const float* colmax, const int* hmax);
void gethistg(const float* map, float rmn, float rspan, int* hist);
void showhstg(const int* hist);
void getfrmt(std::string& fmt, int n);
float getr1(float rspan, float rmn);
void denmod01(float* map, int nt, float r1, float sresh);

// Closes fort.30 (tests; the run keeps it open to its end).
void closelog30();

}  // namespace ssmem::mem
