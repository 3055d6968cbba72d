// Sampling of sections and blocks of the map, and the drawing driver.
#include "drawing/drawing.h"

namespace ssmem::drawing {

void drwmap(const float* map, int ldev) {
  (void)map;
  (void)ldev;
}

}  // namespace ssmem::drawing
