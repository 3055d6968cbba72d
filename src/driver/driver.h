// The run driver: reads the run-wide parameters and calls every stage in order.
#pragma once

namespace ssmem::driver {
// setuponly: the run ends once the set-up steps are done (the grid, the
// symmetry, the observed structure factors over the group and the lists of
// independent points in the records), before the first map: the library's
// set-up of a computation on the typed data.
void MAIN(bool setuponly = false);
}
