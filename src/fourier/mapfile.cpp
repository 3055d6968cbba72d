/*
 * Writes and reads a real-space map as one unformatted record: a 4-byte little-endian byte count,
 * nt little-endian floats, then the count again. Writing goes to a part file, renamed over the map
 * only after every byte and the close succeed. Reading checks the file size, that both counts
 * agree, and that the count of values equals the grid's nt. Any failed check stops the run with
 * the refused status after a one-line message. A separate routine dumps a three-axis grid as text
 * under a cell header, and wtmap and rdmap apply the pair to the record map abcdri.re.
 */
#include "fourier/mapfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "control/outputs.h"
#include "control/reader.h"
#include "control/run.h"
#include "fourier/grid.h"
#include "records/fourier.h"
#include "textio/textio.h"

namespace ssmem::fourier {

namespace {

using textio::item;

std::string trimmed(std::string_view name) {
  // The name is cut to the length istrln gives.
  return std::string(name.substr(0, control::istrln(name)));
}


// A map file that does not hold what this grid needs: one line, and a
// status that tells a script the run did not finish.
[[noreturn]] void badmap(const std::string& text) {
  textio::wfree({item(text)});
  control::stop(control::Exit::refused, text);
}

void putint(unsigned char* b, std::uint32_t v) {
  // Least significant byte first, whatever the host; getint reads it back the same way.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t getint(const unsigned char* b) {
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
         std::uint32_t(b[3]) << 24;
}

// Floats in the file are little-endian whatever the host.
void swapif(float* v, std::int32_t n) {
  // Decided at compile time: on a little-endian host nothing is done and nothing is compiled in.
  if constexpr (std::endian::native != std::endian::little) {
    for (std::int32_t i = 0; i < n; ++i) {
      std::uint32_t u;
      std::memcpy(&u, &v[i], 4);
      u = (u >> 24) | ((u >> 8) & 0xff00u) | ((u << 8) & 0xff0000u) | (u << 24);
      std::memcpy(&v[i], &u, 4);
    }
  } else {
    (void)v;
    (void)n;
  }
}

}  // namespace

void wtmapfile(std::string_view name, const float* re, std::int32_t nt) {
  const std::string fname = trimmed(name);
  // Written beside the old map and renamed over it only when complete: a
  // full disk leaves the old map (the start of a continued run) as it was.
  const std::string part = control::openpart(fname);
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    // The part file is dropped before the open failure is reported.
    control::droppart(fname);
    control::cantopen(fname);
  }
  const auto put = [fd](const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    // write may take fewer bytes than asked, so the loop repeats. A call interrupted by a signal
    // is retried, while 0 or any other error gives false.
    while (n > 0) {
      const ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= std::size_t(w);
    }
    return true;
  };
  unsigned char len[4];
  putint(len, static_cast<std::uint32_t>(nt) * 4u);
  bool ok = put(len, 4);
  if constexpr (std::endian::native == std::endian::little) {
    ok = ok && put(re, std::size_t(nt) * 4);
  } else {
    // A big-endian host swaps a copy, leaving the caller's map untouched.
    std::vector<float> tmp(re, re + nt);
    swapif(tmp.data(), nt);
    ok = ok && put(tmp.data(), std::size_t(nt) * 4);
  }
  ok = ok && put(len, 4);
  // close is called even after a failed write, and its own failure also counts.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    control::droppart(fname);
    control::cantwrite(fname);
  }
  control::commitpart(fname);
}

void rdmapfile(std::string_view name, float* re, std::int32_t nt) {
  const std::string fname = trimmed(name);
  control::refusenotregular(fname);
  std::ifstream in(fname, std::ios::binary);
  if (!in) control::cantopen(fname);
  in.seekg(0, std::ios::end);
  const std::int64_t size = in.tellg();
  in.seekg(0, std::ios::beg);
  unsigned char len[4];
  // Fewer than 8 bytes cannot hold even the two counts.
  if (size < 8 || !in.read(reinterpret_cast<char*>(len), 4))
    badmap("map file " + fname + " holds no map record");
  const std::uint32_t nbytes = getint(len);
  // The record must fit inside the file; bytes after it are not examined.
  if (nbytes % 4 != 0 || std::int64_t(nbytes) + 8 > size)
    badmap("map file " + fname + " holds a damaged map record");
  const std::int64_t nval = nbytes / 4;
  // The file has no header: its length is all that tells the grid it was
  // written for, and a map of another grid read as this one's is garbage.
  if (nval != nt)
    badmap("map file " + fname + " holds " + std::to_string(nval) + " values, the grid has " +
           std::to_string(nt) + ": it was written for another grid");
  unsigned char tail[4];
  in.seekg(std::streamoff(4) + std::streamoff(nbytes), std::ios::beg);
  // The trailing count must equal the leading one, or the record is taken as damaged.
  if (!in.read(reinterpret_cast<char*>(tail), 4) || getint(tail) != nbytes)
    badmap("map file " + fname + " holds a damaged map record");
  // Back to just past the leading count, where the values start.
  in.seekg(4, std::ios::beg);
  if (!in.read(reinterpret_cast<char*>(re), std::streamsize(nt) * 4))
    badmap("map file " + fname + " holds a damaged map record");
  swapif(re, nt);
}

void wtmap(std::string_view name) { wtmapfile(name, records::abcdri.re.data(), getnt()); }

void rdmap(std::string_view name) { rdmapfile(name, records::abcdri.re.data(), getnt()); }

void dxyzascout(const float* values, const std::int32_t* n, const float* cell,
                std::string_view name) {
  const std::string fname(name.substr(0, control::istrln(name)));
  // The file name is echoed before the file is written.
  textio::wfmt("(a)", {textio::item("filename: "), textio::item(fname)});
  const bool written = control::writewhole(fname, {}, [&](std::ostream& out) {
    out << textio::fmt("(a)", {textio::item("cell")});
    out << textio::fmt("(3e12.5)", {textio::item(cell[0]), textio::item(cell[1]), textio::item(cell[2])});
    out << textio::fmt("(3e12.5)", {textio::item(cell[3]), textio::item(cell[4]), textio::item(cell[5])});
    // Counts of the first three axes only; the three lengths are then repeated on the next line.
    out << textio::fmt("(3i6)", {textio::item(n[0]), textio::item(n[1]), textio::item(n[2])});
    out << textio::fmt("(3f12.5)", {textio::item(cell[0]), textio::item(cell[1]), textio::item(cell[2])});
    // The point count is formed in 64 bits. Values are written in index order, five to a line,
    // with a short last line.
    const std::int64_t np = std::int64_t(n[0]) * n[1] * n[2];
    std::vector<textio::Item> line;
    for (std::int64_t i = 0; i < np; i += 5) {
      line.clear();
      for (std::int64_t k = i; k < std::min(np, i + 5); ++k) line.push_back(textio::item(values[k]));
      out << textio::fmt("(5f12.5)", line);
    }
  });
  // writewhole reports failure by returning false.
  if (!written) control::cantwrite(fname);
}

}  // namespace ssmem::fourier
