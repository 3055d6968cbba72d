// Peak search on the final map, grouping into symmetry-equivalent sets and
// site symmetry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ssmem::fourier {

// Entries per independent peak in records::peaks.isk and irs: the count,
// then the codes, at most one per operator and centre of the group and the
// peak's own (the group's order, at most 96, bounds both lists).
std::int32_t eqstride();

// The search fills records::peaks.
void pksearchnd(const float* map, float pkmin);
void indatm(std::int32_t npk, const float* x, const float* h);
std::int32_t iequiv0(const float* x, const float* y);
void sitesy1(std::int32_t na, float* mpl, const float* xa, std::int32_t* isk, std::int32_t* irs);
void getpeakcrd(const float* map, float* xmn, float* xmx);
void reduc(float* x);
// The extremum of the quadratic through the grid point x's neighbours (x a
// grid position): the fitted position xf; then its shift from x kept to the
// part the site-symmetry operators irs (length first) allow.
void pkfit(const float* map, const float* x, float* xf);
void pksymfit(const float* x, const std::int32_t* irs, float* xf);
// The independent peaks in the listing's order (decreasing height): their
// indices in records::peaks, 0-based.
std::vector<std::int32_t> pkorder();
// Every symmetry-equivalent position of x (operators, centre, centring
// translations; six floats each, not reduced), appended to out.
void pkequivs(const float* x, std::vector<float>& out);
// The peak list of the last search as CSV (rank order of the listing).
void wtpeakcsv(const float* map, const std::string& file);
bool rcpmp1(const float* x, const float* y);

}  // namespace ssmem::fourier
