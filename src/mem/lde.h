// Phase update by low-density elimination, run from the MEM loop.
#pragma once

namespace ssmem::mem {

void denmodldem(float f0);
void setnewphs(float& avg);

}  // namespace ssmem::mem
