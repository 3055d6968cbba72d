// Control-input keyword reader, the trimmed length and the orderly stop.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "control/stop.h"

namespace ssmem::control {


// Fixed-length texts are std::string whose size() is the field length,
// blank-padded.
void freadiv(std::string_view key, int n, std::int32_t* v, int f);
void freadi(std::string_view key, int n, std::int32_t& v, int f);
void freadrv(std::string_view key, int n, float* v, int f);
void freadr(std::string_view key, int n, float& v, int f);
void freadcv(std::string_view key, int n, std::string* v, int f);
void freadc(std::string_view key, int n, std::string& v, int f);

// The next control-input line for a stage that reads plain lines (such as
// operator lines): stored in cbuf as the keyword reader stores it (cut at
// 256 columns, blank-padded, next search from column 1) and copied to line.
// False at the end of the input, with cbuf and line left as they were.
bool rdline(std::string& line);
// The same, but line gets the whole line as written (without its line end):
// operator lines are read whole.
bool rdwhole(std::string& line);

// One integer value: an optional sign and decimal digits, within the int32
// range. False (v unchanged) for anything else.
bool tointeger(std::string_view text, std::int32_t& v);

int istrln(std::string_view text);

// Whether the values of key, just located at column ipos (a read with n = 0),
// are a single 0 and nothing else on the line. The next search begins after it
// when they are.
bool lonezero(std::string_view key);

// Where a message points in the control input: "control input line N" for
// the line the reader holds now (lines counted from 1, comment lines
// included), and for the line key was last found on ("" if it never was).
std::string thisline();
std::string keyline(std::string_view key);

// Input refused: the message as one free-form listing line, then on the
// standard error the message, " (where)" and ": hint" when given (where the
// fault is, what would be accepted), and Stop{Exit::refused}.
[[noreturn]] void quit(std::string_view message, std::string_view where = {},
                       std::string_view hint = {});
// A value in the control input that cannot be converted: the message as one
// listing line, on the standard error with the current line, and
// Stop{Exit::refused}, as the keyword readers do.
[[noreturn]] void badvalue(std::string_view message);

void setinp(int unit);
void setout(int unit);
void setskp(int mode);
void getinp(int& unit);
void getout(int& unit);
void getskp(int& mode);

// The control input (standard input unless redirected, e.g. by tests).
void setcontrolinput(std::istream* is);  // nullptr restores standard input

}  // namespace ssmem::control
