// Map-level operations on the working grid: syntheses, rescaling, the
// transfers between the independent density xr0 and the full grid, the
// density extremes and the text grid file.
#pragma once

#include <cstdint>
#include <string_view>

namespace ssmem::fourier {

void mapxyz();              // structure factors -> density (re scaled by 1/V)
void maphkl();              // xr0 -> structure factors on the grid
void difxyz();              // difference coefficients -> difference density
void calcbrbi(float f0);    // maphkl, then rescale to F(000) = f0
void normalb(float s);      // grid re and im times s
void normala(float s);      // xr0 times s

void getbrfromxr0();        // re = density at every grid point, im = 0
void setxr0();              // xr0(k) = re(indx(k))
void getdmx();              // dmin, dmax from xr0
float getdmin();
float getdmax();

// Single synthesis of a Fourier, difference-Fourier or Patterson map.
void initcr1();
void initcr00(float f0);
// Loads the Patterson coefficients: |F|^2 at every symmetry-equivalent
// position, imaginary parts 0, f0 at the origin.
void setpatterson(float f0);
// The lattice-constant line of a Patterson run.
void wtlatticec();

// Text grid file: values na*nb*nc (n[0..2]), cell = a, b, c, alpha, beta,
// gamma of the box; name is the (blank-padded) file name.
void dxyzascout(const float* values, const std::int32_t* n, const float* cell,
                std::string_view name);

}  // namespace ssmem::fourier
