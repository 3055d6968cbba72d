// The density that MEM refines: uniform start, the multiplicative update of
// one attempt, calculated structure factors at the observed reflections.
#pragma once

namespace ssmem::mem {

void initcr0(float f0);
void setf0();
// The update functions return the largest |exponent| they applied.
float denmodmem(float& f0);
float expand(float ex, float& f0);
float expand2(float ex, float& f0);
void setimode(int ic);
int getimode();
void savexr0();
void restorexr0();

}  // namespace ssmem::mem
