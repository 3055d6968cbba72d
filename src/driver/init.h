// "ssmem init FILE": the control input of a first map, written from what a
// CIF reflection file says about its crystal.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "control/stop.h"

namespace ssmem::driver {

struct InitOptions {
  std::string file;     // the CIF
  std::string map;      // fourier, difference, patterson, mem; empty: from the columns
  float spacing = 0.0f; // largest grid step in A; 0: d_min/4 (MEM at most 0.25)
  bool f000set = false;
  float f000 = 0.0f;
  std::string section;  // empty: no drawing; "peak"; or the x3 of the plane
};

// Writes the control input on the standard output; what the file does not
// say is refused on the standard error. Returns the exit status.
int runinit(const InitOptions& o);

// A map from arrays (the library, driver/library.h): the crystal and the
// reflections as the caller holds them, turned into a control input as
// ssmem init plans one.
struct ArrayInput {
  std::string kind = "fourier";  // "patterson", "fourier", "difference", "mem"
  std::string title;
  double cell[6] = {};           // a, b, c in A; alpha, beta, gamma in degrees
  std::vector<std::string> ops;  // operator texts of 3 + waves.size() components
  std::vector<std::array<double, 3>> waves;  // modulation wave vectors
  std::vector<std::array<int, 6>> hkl;       // for the grid rule
  double f000 = 0.0;
  std::vector<int> hmax;  // the grid; empty: the grid rule of ssmem init
  double spacing = 0.0;   // for the grid rule; 0: d_min/4 (MEM at most 0.25 A)
  std::string solver = "classic";
  float step = 0.0f;      // the classic MEM step; 0: the one the program advises
  int cycles = 1000;      // MEM cycles (nex2=)
  int cycles1 = 0;        // classic MEM cycles of mode 1 before them (nex1=)
  float step1 = 0.0f;     // the step of mode 1 (ex1=)
  std::string reflections;  // the reflection file (free-format records)
  std::string map;          // the map file
};

// A folder of its own in the temporary directory (stem-XXXXXX), removed
// with everything in it on the way out; control::Stop (can't open) when it
// cannot be made.
struct ScratchFolder {
  explicit ScratchFolder(const std::string& stem);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::filesystem::path dir;
};

// The control input of in (no drawing: "nsh= 0") and its grid. Refusals
// throw control::Stop with the message.
std::string arrayinput(const ArrayInput& in, std::vector<int>& hmax);

// Runs the program on the control input in this process from the records'
// start, the listing kept in listing and the notes in notes; returns how
// the run ended (Exit::normal and no message at its end). setuponly: the
// set-up steps alone (MAIN).
control::Stop runinput(const std::string& input, std::string& listing, std::string& notes,
                       bool setuponly = false);

}  // namespace ssmem::driver
