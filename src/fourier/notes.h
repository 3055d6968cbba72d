// Notes on the standard error about what the reflection list loses or lacks.
#pragma once

namespace ssmem::fourier {

// After the reflection list is read: reflections that do not fit on the
// grid (how many, the largest index per axis against the grid's reach),
// and a MEM run whose reflections all have sigma 0.
void notereflections();

}  // namespace ssmem::fourier
