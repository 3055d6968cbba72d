// Map drawing: the drawing block of the control input, sampling of sections
// and blocks of the n-dimensional map, contour tracing, smoothing and line
// styles, and the page of one section.
//
// Conventions: 6 x 6 matrices are column-major; arrays of points are 0-based
// in storage while counts, axis numbers and crossing positions keep their
// 1-based meaning.
#pragma once

#include <cstdint>

namespace ssmem::drawing {

// Values a text block may hold: its indices stay 32-bit (below that, the
// memory available bounds it).
inline constexpr std::int32_t jxmax = 1073741824;

// ---- Plot set-up input ----
void rdaxbx();
void rdaxbxcx();
void setaxbx();
// Drawn lengths and cosine of map axes i1, i2 from the lattice (the internal
// axis 5 long); values of other axes are kept.
void latticeaxes(int i1, int i2, float& ax, float& bx, float& coscx);
void rdpltmap2(float& ax, float& bx, float& coscx, float& wx, float& wy);
void setamg(float amagx, float amagy);
void getamg(float& amagx, float& amagy);
void setxyt(float a, float b, float cosg, int irl);
int getirl();
// Section coordinates (fractional, drawn axes) to page coordinates, in place.
void abtoxy(float* x, float* y, int n);
void setltcnst(float* box);                          // box[6]
void setnpix(std::int32_t* npix, int ixm, int iym, int izm);  // npix[3]
void setsmt(int ismth);
// Point count along one drawn axis: int((max-min)/div + 0.001) in double.
int npoints(float vmin, float vmax, float div);
// Point counts of the window with their listing lines and the jxmax stop.
void ptcount(int& ixm, int& iym, int& izm);

// ---- Section sampling ----
// The whole drawing stage; map is the real part of the grid (nt values).
void drwmap(const float* map, int ldev);
void cxtoxy(const float* map, float* dxy, int ixm, int iym);
void cxtoxyz(const float* map, float* dxyz, int ixm, int iym, int izm);
void cxtoxyz0c(const float* map, float* dxyz, int ixm, int iym, int izm);
void getxtoxd(const float* x, float* xd, int jbc);  // six in, six out
void defotrfm();  // otrfm matrices 3 and 4 default to the identity
void ottrfm1(const float* x, float* xd);
void ottrfm0(float* x);
void grad(const float* map, const float* xd, float& value);
void grad1(const float* map, const float* xd, float& value);
float getdxyz(const float* map, const std::int32_t* h);
void reduceh(std::int32_t* h, const std::int32_t* n, int g);  // g 1-based
void symmtrz(float* H, int n);                                // H 6 x 6

// ---- Contour tracing ----
void contpl(const float* z, int nx, int ny, float c, int ix1, int ix2, int iy1, int iy2, float x0,
            float y0, float dx, float dy, int& iflag);
void contpn(const float* z, float c, int ix1, int ix2, int iy1, int iy2, int nx, int ny);
float bndry(int k, int ix1, int ix2, int iy1, int iy2);
void exchng(int& k, int& i1, int& i2, int& np, float dx, float dy);
void search(int ib, int& m, int& k, int i1, int i2, int& ns);

// ---- Map page layout ----
void map01(const float* hmin, const float* div, const std::int32_t* lf, int nlev, const float* dxy,
           int ixm, int iym);

// ---- Contour smoothing and line styles ----
// p: n points interleaved (x1,y1,x2,y2,...); results nout = 4(n-1)+1 points.
void smooth(const float* p, int n, float* x, float* y, int& nout);
void spline(const float* p, int n, int m, float* out, int& nout);
void endpnt(const float* p, int n);
void gauss(const float* p, int n);
void curgen(const float* p, int n, int k, float* out);
// x, y need two spare entries behind the n points.
void clin(float* x, float* y, int n, int ltype, float d);

}  // namespace ssmem::drawing
