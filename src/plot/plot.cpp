#include "plot/plot.h"

#include "records/plot.h"

namespace ssmem::plot {

void resetstream() {}
void setnfil(std::int32_t n) { records::cnfil.nfil = n; }
void psopen() {}
void gprimv() {}
void psclose() {}
void plote(std::string_view) {}
void psquit(std::string_view) { throw 0; }
void window(float, float, float, float) {}
void viewpt(float, float, float, float) {}
void cliparea(float, float, float, float) {}
void psout(std::string_view, std::int32_t) {}
void pack1(float, std::string& text, std::int32_t& n) { text = "0"; n = 1; }
void pack2(std::string_view, std::string& text, std::int32_t& n) { text = "0"; n = 1; }
std::int32_t jstrln(std::string_view, std::int32_t) { return 0; }
void strcpy(std::string&, std::string_view, std::int32_t, std::int32_t, std::int32_t) {}
void thickl(float, float) {}
void line(const float*, const float*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
void newpen(std::int32_t) {}
void circle(float, float, float, const float*, std::int32_t) {}
void fillarea(std::int32_t mode) { records::cfill.fill = mode; }
void setcol(std::int32_t) {}
void fillcolor(std::int32_t) {}
void linecolor(std::int32_t) {}
void setfont(std::string_view) {}
void symbol(float, float, float, std::string_view, float, std::int32_t) {}
void rplprn(std::string&, std::int32_t&) {}
void plots(float, float, std::int32_t) {}
void plot(float, float, std::int32_t) {}
void offset(float, float) {}
void currps(float, float) {}

}  // namespace ssmem::plot
