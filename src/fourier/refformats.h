// Reflection files in the formats users already have, beside the fixed
// column layout of "frmt=": CIF reflection tables (coreCIF, msCIF, mmCIF
// spellings, SHELX .fcf) and free-format (list-directed) records.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "textio/textio.h"

namespace ssmem::fourier {

// Takes one reflection as the fixed layout would have read it: the indices
// h(1..idm) and v = fo, fc, phase (degrees, the program's convention), sig.
// Returns false when the list is full and reading must stop.
using PutRef = std::function<bool(const std::array<std::int32_t, 6>& h, const float* v)>;

// Whether the open file is a CIF: its first line that is neither blank nor
// a comment ("#") begins with "data_" (any case). The stream is rewound.
bool iscif(std::istream& in);

// Reads the reflection loop of a CIF (the first data block holding
// _refln_index_h) and hands every row to put, in file order. What the kind
// of map needs and the CIF lacks stops the run through quit; a CIF that
// cannot be parsed, or a value that is not a number, stops it with one line
// and exit status 2.
//   indices  _refln_index_h, _k, _l, _m_1 .. _m_3 (superspace)
//   fo       _refln_F_meas, or sqrt(max(0, I)) from _refln_F_squared_meas
//   sig      _refln_F_meas_sigma (_refln_F_sigma), or from I and
//            _refln_F_squared_sigma s: s / (2 sqrt(max(I, s)))
//   fc       _refln_F_calc, or sqrt(_refln_F_squared_calc), or |A + iB|
//   phase    -_refln_phase_calc, or -atan2(B, A) from _refln_A_calc and
//            _refln_B_calc, in (-180, 180]
// Every tag also in the dotted spelling (_refln.index_h) and, for the
// moduli, the mmCIF names (_refln.F_meas_au, _refln.intensity_meas, ...).
void rdcifrefs(std::istream& in, const std::string& name, const PutRef& put);

// Reads one free-format record ("frmt=" '*'): n values, the first nint of
// them integers, separated by blanks or commas, across as many lines as it
// takes, the way a list-directed read does: "r*c" is r copies of c, an empty
// place between commas and "r*" leave a value 0, "/" ends the record with
// the values not yet read 0, blank lines hold no value, and the rest of the
// last line is not read. A record whose first value is 999 ends on its own
// line. Results and err as for textio::readrecs; accept checks each value.
textio::RecRead readfreerec(const std::function<bool(std::string&)>& nextline, std::size_t nint,
                            std::size_t n, std::vector<textio::Field>& out, std::string& err,
                            const textio::AcceptField& accept);

}  // namespace ssmem::fourier
