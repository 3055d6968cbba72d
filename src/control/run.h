// Run-wide accessors (the kind of map is in mapkind.h), file-name prefix
// and the unit table behind the file openers.
#pragma once

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace ssmem::control {

std::int32_t getiplot();

void setjbc(std::int32_t j);
std::int32_t getjbc();
void setvol(float v);
float getvol();
void setrwmin(float r);
float getrwmin();
void getcas(std::int32_t& out);

// The Laue class 1..11 of a "lgr=" text, 0 if none: a name of the table
// ("m3m" ... "-31") in the text's first five columns, blank-padded and in
// exact case; else the whole text without blanks as cctbx and CIF spell the
// class ("m-3m", "-3", "-3m1", "12/m1" ...).
std::int32_t laueclass(std::string_view text);
// The names laueclass accepts, for the message that refuses one.
std::string lauenames();
// The table's name of Laue class lgr (1..11), without its blanks.
std::string lauename(std::int32_t lgr);

// Prefix of an 80-column file name: up to (not including) its last ".", or
// the whole trimmed name when it has none. prefix keeps its own length,
// blank-padded; n is the prefix length.
void getflnmprfx(std::string_view name, std::string& prefix, std::int32_t& n);

// Open unit on the file named by name (trailing blanks dropped) for
// sequential access: formatted (openfile) or unformatted (openfileu).
// status "OLD": the file must exist; "UNKNOWN": an absent file is created.
// An existing file is not truncated. Failure: the free-form line
// "can't open ", <name> and Stop{Exit::cantopen}.
std::fstream& openfile(int unit, std::string_view name, std::string_view status);
// The stop of every file that cannot be opened: "can't open ", the name, Stop{Exit::cantopen};
// the standard error adds the system's reason, err (errno where the open failed).
[[noreturn]] void cantopen(std::string_view name, int err = errno);
// Why name could not be opened, from err (an errno value); "" for 0.
std::string openreason(std::string_view name, int err = errno);
// A pipe, socket or directory named as an input stops the run before it is
// opened (it would block or hold no records): "can't open ", the name,
// ": a pipe or a directory", Stop{Exit::cantopen}.
void refusenofile(const std::string& name);
// Whether the file name exists and is anything but a regular file (a pipe,
// a device, a directory, a socket).
bool notregular(std::string_view name);
// A file read whole as one of the run's own kind (a map, a prior) must be a
// regular file: a pipe would block, a device never end, a directory hold
// nothing. Otherwise "can't open ", the name, ": a pipe, a device or a
// directory", Stop{Exit::cantopen}.
void refusenotregular(std::string_view name);
// The stop of every output file that cannot be written (a full disk):
// "can't write ", the name, Stop{Exit::cantopen}.
[[noreturn]] void cantwrite(std::string_view name);
std::fstream& openfileu(int unit, std::string_view name, std::string_view status);

// The stream open on unit (opened by openfile/openfileu); a unit that is
// not open is a programming error and stops the run.
std::fstream& unitstream(int unit);
bool isopen(int unit);
void closeunit(int unit);
void closeallunits();

}  // namespace ssmem::control
