// Kept apart from the arithmetic helpers so that they link without the
// listing layer.
#include <vector>

#include "numeric/numeric.h"
#include "textio/textio.h"

namespace ssmem::numeric {

void wtmtrxrf(std::string_view title, const float* a, int n, std::string_view layout) {
  textio::wfmt("(a)", {textio::item(title)});
  std::vector<textio::Item> row(n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) row[j] = textio::item(a[i + n * j]);
    textio::wfmt(layout, std::span<const textio::Item>(row));
  }
}

}  // namespace ssmem::numeric
