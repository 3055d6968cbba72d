/*
 * Wraps the control reader's line reads so that an end of input inside a multi-line block stops
 * the run with a message naming that block.
 */
#include "crystal/input.h"

#include "control/reader.h"
#include "records/control.h"

namespace ssmem::crystal::detail {

std::string rdline(int width, std::string_view what) {
  std::string line;
  if (!control::rdline(line)) control::quit("end of input inside the " + std::string(what), control::thisline());
  // The line is padded with blanks or cut to width.
  line.resize(std::size_t(width), ' ');
  return line;
}

std::string rdline(std::string_view what) {
  std::string line;
  if (!control::rdwhole(line)) control::quit("end of input inside the " + std::string(what));
  return line;
}

int wflag(int k) { return records::cwflag.iwflag[k - 1]; }

}  // namespace ssmem::crystal::detail
