// Run-wide records: output flags, file names, kind of map and plot shifts,
// axis setting and drawing axes, MEM iteration settings, cell volume, rwmin,
// Laue class, 2 pi; the keyword reader's unit and line state; the open file
// units, the control-input stream and the notes stream; the inputs no
// output may replace and the part files being written.
#pragma once

#include <cstdint>
#include <fstream>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ssmem::records {

// Six output-control flags from "iwflag="; flag k (1-based) at iwflag[k-1].
// Flag 2 = 1: title line; flag 3 = 1: detail lines of the input stages.
struct Cwflag {
  std::int32_t iwflag[6] = {};
};

// flnm1 (reflections), flnm2 (map), flnm3 (prefix.win), flnm4 (prefix.rho);
// 80 characters each, blank-padded. flnm k (1-based) at flnm[k-1].
struct Cfilename {
  std::string flnm[4] = {std::string(80, ' '), std::string(80, ' '), std::string(80, ' '),
                         std::string(80, ' ')};
};

// cas is never set (read through getcas); iplot the kind of map; the plot
// shifts are filled by the drawing set-up.
struct Cplt {
  std::int32_t cas = 0;
  std::int32_t iplot = 0;
  float shftxb = 0.0f;
  float shftyb = 0.0f;
  float shftxa = 0.0f;
  float shftya = 0.0f;
};

// jbc, then the section origin xs(1..6) and the drawn axes iax(1..6) of the
// drawing stage; one spare word.
struct Cjbc {
  std::int32_t jbc = 0;
  float xs[6] = {};
  std::int32_t iax[6] = {};
  std::int32_t spare = 0;
};

struct Cnex {
  std::int32_t nex1 = 0;
  std::int32_t nex2 = 0;
  float ex1 = 0.0f;
  float ex2 = 0.0f;
};

struct Cvol {
  float vol = 0.0f;
};

struct Crwmin {
  float rwmin = 0.0f;
};

// Laue-class number 1..11 chosen with "lgr=".
struct Cwght {
  std::int32_t lgr = 0;
};

// const0[0] = 2 pi once the driver has started.
struct Const0 {
  float c[8] = {};
};

// Keyword reader units and skip mode.
struct Ciount {
  std::int32_t inp = 0;
  std::int32_t iout = 0;
  std::int32_t iskp = 0;
};

// Current control-input line (256 columns, blank-padded) and the 1-based
// column where the next keyword search begins; lineno counts the lines read
// so far (comment lines included), so buf is line lineno; keyline holds the
// line each keyword was last found on, for the messages that name it.
inline constexpr int kLineLen = 256;
struct Cbuf {
  std::string buf = std::string(kLineLen, ' ');
  std::int32_t ipos = 1;
  std::int32_t lineno = 0;
  std::map<std::string, std::int32_t, std::less<>> keyline;
};

inline Cwflag cwflag;
inline Cfilename cfilename;
inline Cplt cplt;
inline Cjbc cjbc;
inline Cnex cnex;
inline Cvol cvol;
inline Crwmin crwmin;
inline Cwght cwght;
inline Const0 const0;
inline Ciount ciount;
inline Cbuf cbuf;

// The files open on unit numbers 0..kUnits-1 (control::openfile, openfileu),
// and the control input when it is not the standard input (tests).
inline constexpr int kUnits = 100;
struct Cunits {
  std::unique_ptr<std::fstream> f[kUnits];
};
inline Cunits cunits;
inline std::istream* cinput = nullptr;
// Where notes and warnings go when not to the standard error (tests).
inline std::ostream* cnotes = nullptr;

// The inputs no output may replace, by device and inode (control::protectinput),
// and the outputs whose part file is being written (control::openpart).
struct Cinputs {
  struct Input {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::string what;
    std::string name;
  };
  std::vector<Input> list;
};
struct Cparts {
  std::vector<std::string> names;
};
inline Cinputs cinputs;
inline Cparts cparts;

// Back to the state at process start.
inline void reset_control() {
  cwflag = Cwflag{};
  cfilename = Cfilename{};
  cplt = Cplt{};
  cjbc = Cjbc{};
  cnex = Cnex{};
  cvol = Cvol{};
  crwmin = Crwmin{};
  cwght = Cwght{};
  const0 = Const0{};
  ciount = Ciount{};
  cbuf = Cbuf{};
  cunits = Cunits{};  // closes every open unit
  cinput = nullptr;
  cnotes = nullptr;
  cinputs = Cinputs{};
  cparts = Cparts{};
}

}  // namespace ssmem::records
