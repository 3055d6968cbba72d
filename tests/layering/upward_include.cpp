// Compiled as a file of the crystal library: its own headers and those of the
// layers below are found, a header of the fourier layer above is not. The
// test layering_upward_include expects exactly that failure.
#include "control/reader.h"
#include "crystal/symmetry.h"
#include "records/crystal.h"
#include "fourier/grid.h"

int probe() { return ssmem::fourier::getnt(); }
