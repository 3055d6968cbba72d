#include <cstdio>
#include <iostream>

#include "control/driver.h"
#include "control/reader.h"
#include "textio/textio.h"

int main() {
  std::ios::sync_with_stdio(false);
  int status = 0;
  try {
    ssmem::control::MAIN();
  } catch (const ssmem::control::Stop& s) {
    status = s.status;
  }
  ssmem::textio::listing().flush();
  std::cout.flush();
  return status;
}
