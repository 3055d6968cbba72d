#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "driver/driver.h"
#include "driver/options.h"
#include "fourier/fft.h"
#include "control/notes.h"
#include "control/reader.h"
#include "control/run.h"
#include "numeric/large.h"
#include "numeric/parallel.h"
#include "records/driver.h"
#include "textio/textio.h"

// The large arrays of a run (grids, half spectra, lists of a grid's points)
// in whole huge pages of their own: fresh memory in 4 KiB pages costs more
// to fault in than the transforms take. A sanitizer's build keeps its own.
#ifndef __SANITIZE_ADDRESS__
void* operator new(std::size_t n) {
  void* p = n >= ssmem::numeric::kLargeBytes ? ssmem::numeric::largealloc(n) : nullptr;
  if (p == nullptr) p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept {
  if (!ssmem::numeric::largefree(p)) std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#endif

namespace {

// A closed standard descriptor would be handed to the next file opened: the
// listing would then overwrite the reflection file. Each is held on
// /dev/null instead.
void holdstdfds() {
  // open() takes the lowest free descriptor, which is fd.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

}  // namespace

int main(int argc, char** argv) {
  ssmem::numeric::hugeheap();
  holdstdfds();
  std::string message;
  if (argc > 1 && std::string(argv[1]) == "init") {
    ssmem::driver::InitOptions io;
    switch (ssmem::driver::parseinit(argc - 1, argv + 1, io, message)) {
      case ssmem::driver::Action::help:
        std::cout << ssmem::driver::initusage();
        return 0;
      case ssmem::driver::Action::usage_error:
        std::cerr << "ssmem: error: " << message << '\n' << ssmem::driver::initusage();
        return static_cast<int>(ssmem::control::Exit::unreadable);
      default:
        return ssmem::driver::runinit(io);
    }
  }
  switch (ssmem::driver::parseoptions(argc, argv, message)) {
    case ssmem::driver::Action::help:
      std::cout << ssmem::driver::usage();
      return 0;
    case ssmem::driver::Action::version:
      std::cout << ssmem::driver::version() << '\n';
      return 0;
    case ssmem::driver::Action::usage_error:
      ssmem::control::error(message);
      std::cerr << ssmem::driver::usage();
      return static_cast<int>(ssmem::control::Exit::refused);
    case ssmem::driver::Action::run:
      break;
  }
  ssmem::numeric::setthreads(ssmem::records::options.threads);
  const std::string& wisdom = ssmem::records::options.wisdom;
  if (!wisdom.empty()) {
    ssmem::fourier::setmeasured(true);
    // A pipe would block the run, a device feed it without end, a directory
    // hold no plans: only a file (or no file yet) keeps plans.
    if (ssmem::control::notregular(wisdom)) {
      ssmem::control::error("can't open " + wisdom + ": a pipe, a device or a directory");
      return static_cast<int>(ssmem::control::Exit::cantopen);
    }
    if (!ssmem::fourier::importwisdom(wisdom, message)) {
      ssmem::control::error(message);
      return static_cast<int>(ssmem::control::Exit::refused);
    }
  }
  std::ios::sync_with_stdio(false);
  int status = 0;
  try {
    ssmem::driver::MAIN();
  } catch (const ssmem::control::Stop& s) {
    status = s.status();
  } catch (const std::bad_alloc&) {
    ssmem::textio::listing() << " not enough memory for this run\n";
    ssmem::control::error("not enough memory for this run");
    status = static_cast<int>(ssmem::control::Exit::internal);
  } catch (const std::exception& e) {
    // One line, whatever the message holds.
    std::string what = e.what();
    for (char& c : what)
      if (c == '\n' || c == '\r') c = ' ';
    ssmem::textio::listing() << " run ended by an internal error: " << what << '\n';
    ssmem::control::error("run ended by an internal error: " + what);
    status = static_cast<int>(ssmem::control::Exit::internal);
  } catch (...) {
    ssmem::textio::listing() << " run ended by an internal error\n";
    ssmem::control::error("run ended by an internal error");
    status = static_cast<int>(ssmem::control::Exit::internal);
  }
  ssmem::control::closeallunits();
  // The plans are a cache: a file that can't be written costs the next run
  // the timing again, nothing else.
  bool written = false;
  if (!wisdom.empty() && !ssmem::fourier::exportwisdom(wisdom, written))
    ssmem::control::warning("can't write the wisdom file " + wisdom);
  else if (written)
    ssmem::control::note("transform plans measured in this run added to " + wisdom);
  ssmem::textio::listing().flush();
  std::cout.flush();
  // A listing lost on a full disk is a failed run, whatever came before.
  if (!std::cout) {
    ssmem::control::error("can't write the listing on the standard output");
    if (status == static_cast<int>(ssmem::control::Exit::normal))
      status = static_cast<int>(ssmem::control::Exit::cantopen);
  }
  return status;
}
