// The binary map file: one sequential unformatted record of nt float32
// (4-byte little-endian byte count, the values, the count again); and the
// text grid file of the drawing stage.
#pragma once

#include <cstdint>
#include <string_view>

namespace ssmem::fourier {

// Writes re[0..nt-1] as the single record of the file name (blank-padded
// names are trimmed), through a temporary file beside it that replaces it
// only when complete. A file that cannot be created: "can't open " line; one
// that cannot be written: "can't write " line; exit status 1 for both, the
// old file left as it was.
void wtmapfile(std::string_view name, const float* re, std::int32_t nt);

// Reads the record of nt values into re. A missing file, or one that is
// not a regular file (a pipe, a device, a directory): "can't open " line,
// exit status 1. A record of another length (another grid's map) or a
// damaged record: one diagnostic line and exit status 2.
void rdmapfile(std::string_view name, float* re, std::int32_t nt);

// The whole grid's real parts (abcdri re, nt points), as the driver needs.
void wtmap(std::string_view name);
void rdmap(std::string_view name);

// Text grid file: values na*nb*nc (n[0..2]), cell = a, b, c, alpha, beta,
// gamma of the box; name is the (blank-padded) file name.
void dxyzascout(const float* values, const std::int32_t* n, const float* cell,
                std::string_view name);

}  // namespace ssmem::fourier
