// The page of one contour section: origin, window outline and the levels.
#include <cstdint>

#include "drawing/drawing.h"
#include "plot/plot.h"
#include "records/control.h"
#include "records/drawing.h"
#include "records/plot.h"

namespace ssmem::drawing {

void map01(const float* hmin, const float* div, const std::int32_t* lf, int nlev, const float* dxy,
           int ixm, int iym) {
  const auto& w = records::cabtxy;
  plot::plot(records::cplt.shftxb, records::cplt.shftyb, -3);
  plot::newpen(2);
  float x[7] = {w.xmin, w.xmax, w.xmax, w.xmin, w.xmin, 0, 1};
  float y[7] = {w.ymin, w.ymin, w.ymax, w.ymax, w.ymin, 0, 1};
  abtoxy(x, y, 5);
  // Beyond the plotter's number range a section would be drawn as asterisks,
  // and its dashed contours cut into countless pieces along huge lines. The
  // outline bounds every contour; the window holds the origin.
  const auto& wn = records::cwndw;
  bool fits = plot::numtext(wn.wx0) && plot::numtext(wn.wy0) && plot::numtext(wn.wx1) &&
              plot::numtext(wn.wy1);
  for (int i = 0; i < 4; ++i) fits = fits && plot::numtext(x[i]) && plot::numtext(y[i]);
  if (!fits) plot::psquit("the section does not fit the plotter's number range");
  plot::line(x, y, 5, 1, 0, 0);
  // Levels below the map are passed over; after the first level that
  // crosses it, the first one that does not ends the section.
  bool drawn = false;
  for (int i = 0; i < nlev; ++i) {
    for (int v = 1; v <= lf[i]; ++v) {
      const float c = hmin[i] + float(v - 1) * div[i];
      const float dx = (w.xmax - w.xmin) / float(ixm);
      const float dy = (w.ymax - w.ymin) / float(iym);
      int iflag = 0;
      contpl(dxy, ixm + 1, iym + 1, c, 1, ixm + 1, 1, iym + 1, w.xmin, w.ymin, dx, dy, iflag);
      if (iflag == 1 && drawn) return;
      if (iflag == 0) drawn = true;
    }
  }
}

}  // namespace ssmem::drawing
