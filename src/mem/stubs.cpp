/*
 * Defines memloop and initcr0 as functions that ignore their arguments and do nothing.
 */
#include "mem/denmod.h"
#include "mem/lde.h"
#include "mem/memloop.h"
#include "mem/update.h"

namespace ssmem::mem {
void memloop(float&, float&, std::string_view, float&, float&) {}
void initcr0(float) {}
}  // namespace ssmem::mem
