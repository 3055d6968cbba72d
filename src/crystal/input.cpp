#include "crystal/input.h"

#include <sstream>

#include "control/reader.h"
#include "records/control.h"
#include "textio/textio.h"

namespace ssmem::crystal::detail {

std::string rdline(int width, std::string_view what) {
  // An empty key matches at once, so the reader just takes the next line
  // into its buffer. Its own report at the end of the input would name no
  // key; ours names what was being read.
  std::ostream* saved = &textio::listing();
  std::ostringstream muted;
  textio::setlisting(&muted);
  try {
    control::freadcv("", 0, nullptr, 1);
  } catch (const control::Stop&) {
    textio::setlisting(saved);
    control::quit("end of input inside the " + std::string(what));
  }
  textio::setlisting(saved);
  std::string line = records::cbuf.buf.substr(0, std::size_t(width));
  line.resize(std::size_t(width), ' ');
  return line;
}

int wflag(int k) { return records::cwflag.iwflag[k - 1]; }

}  // namespace ssmem::crystal::detail
