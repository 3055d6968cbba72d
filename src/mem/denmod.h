// Density modification by histogram: analysis listing and smooth
// truncation of a full-grid map, with one line per call on fort.30.
#pragma once

#include <string>

namespace ssmem::mem {

void denmod(float* map, float p);
void chsdenmodf(int islct);
float getsc();

// Steps of denmod, exposed for testing.
void getminmax(const float* map, float& rmx, float& rmn, float* colmax);
float getrc(const float* colmax, const int* hmax);
void gethistg(const float* map, float rmn, float rspan, int* hist);
int getizero(float rmn, float rdiv);
float calf000(const float* map, float t);
void inversex(float* map);
void showhstg(const int* hist);
void getfrmt(std::string& fmt, int n);
void posnega(const int* hist, float rdiv, float rmn);
float getr0(float p, const int* hist, float rspan, float rmn);
float getr1(float rspan, float rmn);
void denmod0(float* map, int nt, float r1, float sresh);
void denmod01(float* map, int nt, float r1, float sresh);

// Closes fort.30 (tests; the run keeps it open to its end).
void closelog30();

}  // namespace ssmem::mem
