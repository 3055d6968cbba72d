#include <gtest/gtest.h>

#include "textio/textio.h"

using namespace ssmem::textio;

TEST(Fmt, Basic) {
  EXPECT_EQ(fmt("(i4,a,i4,a,i5)", {item(1), item(" x"), item(2), item(" y"), item(3)}),
            "   1 x   2 y    3\n");
}
