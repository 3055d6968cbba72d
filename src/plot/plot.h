// PostScript plot library: a pen-plotter interface (sheets, origin moves,
// pens, polylines, arcs, fills, colours, labels) writing one PostScript file
// per sheet. Coordinates are user units (centimetres on an upright A4 page
// after plots). Texts are passed as string_view; only the first n characters
// are used where a count is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ssmem::plot {

// --- Device and page -------------------------------------------------------
void setnfil(std::int32_t n);  // number of plot files in rotation
void psopen();                 // next file "calcomp<k>.ps", prolog copied
void gprimv();                 // prolog copy from $CLCMPPATH/gprim.ps
void psclose();
void plote(std::string_view msg);              // "showpage ", file closed
[[noreturn]] void psquit(std::string_view msg);  // listing line, plote, stop 0
void window(float wx0, float wy0, float wx1, float wy1);
void viewpt(float vx0, float vy0, float vx1, float vy1);
void cliparea(float x0, float y0, float x1, float y1);
void psout(std::string_view text, std::int32_t n);  // one plot-file line
// Number text of value (at most 8 characters) and its length.
void pack1(float value, std::string& text, std::int32_t& n);
// Whether pack1 writes value as a number (-1000 < value < 10000), not as
// asterisks.
bool numtext(float value);
// The reduction of an 8-column f8.3 field to number text.
void pack2(std::string_view field, std::string& text, std::int32_t& n);
// Position (1-based) of the last non-blank among the first len characters.
std::int32_t jstrln(std::string_view text, std::int32_t len);
// Copies n characters of src from position j into dst from position i
// (1-based); dst is blank-extended when too short.
void strcpy(std::string& dst, std::string_view src, std::int32_t i, std::int32_t j,
            std::int32_t n);

// --- Drawing primitives ----------------------------------------------------
void thickl(float x, float y);
// x and y hold n points followed by two scale entries each (n + 2 values).
void line(const float* x, const float* y, std::int32_t n, std::int32_t inc,
          std::int32_t lintyp, std::int32_t inteq);
void newpen(std::int32_t ipen);
// c points to the centre (2 values).
void circle(float a1, float a2, float r, const float* c, std::int32_t iclose);
void fillarea(std::int32_t mode);
void setcol(std::int32_t icol);
void fillcolor(std::int32_t icol);
void linecolor(std::int32_t icol);

// --- Text ------------------------------------------------------------------
void setfont(std::string_view name);
void symbol(float x, float y, float h, std::string_view text, float angle,
            std::int32_t nchar);
// Escapes "(", ")" and a backslash in the first nchar characters of text, in place;
// nchar becomes the escaped length.
void rplprn(std::string& text, std::int32_t& nchar);

// --- Sheets and pen movement -----------------------------------------------
void plots(float x, float y, std::int32_t ldev);
void plot(float x, float y, std::int32_t ipen);
void offset(float x, float y);
void currps(float x, float y);

}  // namespace ssmem::plot
