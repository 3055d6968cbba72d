/*
 * Runs the program through control::MAIN and turns how it ended into the exit status: a Stop
 * carries its own status, while running out of memory or any other exception writes one line to
 * the listing and gives 3.
 */
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "control/driver.h"
#include "control/reader.h"
#include "control/run.h"
#include "textio/textio.h"

int main() {
  std::ios::sync_with_stdio(false);
  int status = 0;
  try {
    ssmem::control::MAIN();
  } catch (const ssmem::control::Stop& s) {
    status = s.status;
  } catch (const std::bad_alloc&) {
    ssmem::textio::listing() << " not enough memory for this run\n";
    status = 3;
  } catch (const std::exception& e) {
    // One line, whatever the message holds.
    std::string what = e.what();
    for (char& c : what)
      if (c == '\n' || c == '\r') c = ' ';
    ssmem::textio::listing() << " run ended by an internal error: " << what << '\n';
    status = 3;
  } catch (...) {
    ssmem::textio::listing() << " run ended by an internal error\n";
    status = 3;
  }
  // Reached on every path, so units are closed and the listing is flushed even after an error.
  ssmem::control::closeallunits();
  ssmem::textio::listing().flush();
  std::cout.flush();
  return status;
}
