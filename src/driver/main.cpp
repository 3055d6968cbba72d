#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "driver/driver.h"
#include "driver/options.h"
#include "control/reader.h"
#include "control/run.h"
#include "textio/textio.h"

int main(int argc, char** argv) {
  std::string message;
  switch (ssmem::driver::parseoptions(argc, argv, message)) {
    case ssmem::driver::Action::help:
      std::cout << ssmem::driver::usage();
      return 0;
    case ssmem::driver::Action::version:
      std::cout << ssmem::driver::version() << '\n';
      return 0;
    case ssmem::driver::Action::usage_error:
      std::cerr << "ssmem: " << message << '\n' << ssmem::driver::usage();
      return static_cast<int>(ssmem::control::Exit::unreadable);
    case ssmem::driver::Action::run:
      break;
  }
  std::ios::sync_with_stdio(false);
  int status = 0;
  try {
    ssmem::driver::MAIN();
  } catch (const ssmem::control::Stop& s) {
    status = s.status();
  } catch (const std::bad_alloc&) {
    ssmem::textio::listing() << " not enough memory for this run\n";
    status = static_cast<int>(ssmem::control::Exit::internal);
  } catch (const std::exception& e) {
    // One line, whatever the message holds.
    std::string what = e.what();
    for (char& c : what)
      if (c == '\n' || c == '\r') c = ' ';
    ssmem::textio::listing() << " run ended by an internal error: " << what << '\n';
    status = static_cast<int>(ssmem::control::Exit::internal);
  } catch (...) {
    ssmem::textio::listing() << " run ended by an internal error\n";
    status = static_cast<int>(ssmem::control::Exit::internal);
  }
  ssmem::control::closeallunits();
  ssmem::textio::listing().flush();
  std::cout.flush();
  return status;
}
