/*
 * Keeps a run's outputs from replacing its inputs, and makes each output replace its old file only
 * once whole. Inputs are recorded by device and inode in records::cinputs, so checkoutput catches
 * the same file under any name or link. Names with a part file pending are listed in
 * records::cparts. A writer calls openpart, writes to the name it returns, then calls commitpart
 * or droppart; writewhole does all three. droppendingparts removes the part file of every name
 * still listed.
 */
#include "control/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "control/reader.h"
#include "control/run.h"
#include "records/control.h"

namespace ssmem::control {

namespace {

auto& g_inputs = records::cinputs.list;
auto& g_parts = records::cparts.names;

// Names arrive blank-padded; only the text before the trailing blanks names the file.
std::string trimmed(std::string_view name) { return std::string(name.substr(0, istrln(name))); }

void protect(const struct stat& st, std::string_view what, std::string name) {
  // A file already recorded keeps its first description and is not listed twice.
  for (const auto& in : g_inputs)
    if (in.dev == std::uint64_t(st.st_dev) && in.ino == std::uint64_t(st.st_ino)) return;
  g_inputs.push_back({std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::string(what),
                      std::move(name)});
}

// Part files carry the process number: two runs in one folder never write
// the same part file.
std::string partof(const std::string& name) {
  // For example, "out.map" in process 4242 becomes "out.map.part4242".
  return name + ".part" + std::to_string(::getpid());
}

}  // namespace

void protectinput(std::string_view name, std::string_view what) {
  const std::string fname = trimmed(name);
  struct stat st;
  if (fname.empty() || ::stat(fname.c_str(), &st) != 0) return;
  protect(st, what, fname);
}

void protectcontrolinput() {
  struct stat st;
  // Only a regular file is recorded; a pipe or terminal on the standard input has nothing to
  // overwrite.
  if (::fstat(0, &st) == 0 && S_ISREG(st.st_mode)) protect(st, "the control input", "");
}

void checkoutput(std::string_view name) {
  const std::string fname = trimmed(name);
  struct stat st;
  if (fname.empty() || ::stat(fname.c_str(), &st) != 0) return;
  for (const auto& in : g_inputs) {
    if (in.dev != std::uint64_t(st.st_dev) || in.ino != std::uint64_t(st.st_ino)) continue;
    // quit stops the run, so only the first matching input is named.
    quit(fname + " would overwrite " + in.what + (in.name.empty() ? "" : " " + in.name));
  }
}

std::string openpart(std::string_view name) {
  const std::string fname = trimmed(name);
  checkoutput(fname);
  // A directory under the name would refuse the rename only at the end.
  struct stat st;
  if (::stat(fname.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    cantopen(fname);
  }
  // A name opened again stays listed once.
  if (std::find(g_parts.begin(), g_parts.end(), fname) == g_parts.end()) g_parts.push_back(fname);
  return partof(fname);
}

void commitpart(std::string_view name) {
  const std::string fname = trimmed(name);
  const std::string part = partof(fname);
  // The name leaves the pending list first, whether or not the commit then succeeds.
  g_parts.erase(std::remove(g_parts.begin(), g_parts.end(), fname), g_parts.end());
  // On disk before it replaces the old file: a crash after the rename
  // leaves the new file whole, one before it the old one.
  const int fd = ::open(part.c_str(), O_RDONLY);
  // ok carries the first failure through open, fsync, close and rename; on any failure the part
  // file is removed and the old file is left as it was.
  bool ok = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(part.c_str(), fname.c_str()) == 0;
  if (!ok) {
    std::remove(part.c_str());
    cantwrite(fname);
  }
}

void droppart(std::string_view name) {
  const std::string fname = trimmed(name);
  g_parts.erase(std::remove(g_parts.begin(), g_parts.end(), fname), g_parts.end());
  std::remove(partof(fname).c_str());
}

bool writewhole(std::string_view name, std::ios::openmode mode,
                const std::function<void(std::ostream&)>& write) {
  const std::string fname = trimmed(name);
  // Truncated, so a part file left by this process under the same name starts empty.
  std::ofstream out(openpart(fname), mode | std::ios::out | std::ios::trunc);
  if (!out) {
    droppart(fname);
    cantopen(fname);
  }
  write(out);
  out.close();
  // A failed close, or any error set on the stream while writing, discards the part instead of
  // committing it.
  if (!out) {
    droppart(fname);
    return false;
  }
  commitpart(fname);
  return true;
}

void droppendingparts() {
  // The list is cleared after the removals, so a second call finds nothing left to do.
  for (const std::string& fname : g_parts) std::remove(partof(fname).c_str());
  g_parts.clear();
}

}  // namespace ssmem::control
