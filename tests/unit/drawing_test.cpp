#include <gtest/gtest.h>

#include "drawing/drawing.h"
#include "records/drawing.h"

using namespace ssmem;

TEST(Spline, CollinearEquallySpacedPointsStayOnTheLine) {
  const float p[] = {0, 0, 1, 2, 2, 4};
  float x[20], y[20];
  int n = 0;
  drawing::smooth(p, 3, x, y, n);
  ASSERT_EQ(n, 9);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(x[i], 0.25 * i, 1e-6);
    EXPECT_NEAR(y[i], 0.5 * i, 1e-6);
  }
}
