#include "plot/prolog.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "control/notes.h"

#ifndef SSMEM_DATADIR
#define SSMEM_DATADIR "/usr/local/share/ssmem"
#endif

namespace ssmem::plot {

namespace fs = std::filesystem;

std::string prologpath(bool quiet) {
  if (const char* env = std::getenv("CLCMPPATH")) {
    std::string dir = env;
    dir.erase(dir.find_last_not_of(' ') + 1);
    // The whole directory name is kept: a cut path would open another file.
    return dir + "/gprim.ps";
  }
  std::vector<std::string> tried = {std::string(SSMEM_DATADIR) + "/gprim.ps"};
  // An installed program, or one run from build/ in the source tree, has
  // the data beside its own directory.
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path())
    tried.push_back((exe.parent_path() / ".." / "share" / "ssmem" / "gprim.ps")
                        .lexically_normal()
                        .string());
  for (const std::string& p : tried)
    if (fs::is_regular_file(p, ec)) return p;
  if (quiet) return tried[0];
  std::string where = tried[0];
  for (std::size_t i = 1; i < tried.size(); ++i) where += " nor " + tried[i];
  control::note("the PostScript prolog is in neither " + where +
                ": set CLCMPPATH to the directory that holds gprim.ps");
  return tried[0];
}

}  // namespace ssmem::plot
