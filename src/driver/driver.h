// The run driver: reads the run-wide parameters and calls every stage in order.
#pragma once

namespace ssmem::driver {
void MAIN();
}
