// Parsed form of a Fortran-style layout text, shared by the writer and the
// record reader. Internal to textio.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ssmem::textio::detail {

enum class Op : unsigned char {
  I,       // iW[.M]
  F,       // fW.D
  E,       // eW.D (also dW.D)
  G,       // gW.D
  A,       // aW, w < 0 for plain a
  X,       // nX: w = n
  T,       // tN: w = N
  TL,      // tlN
  TR,      // trN
  Lit,     // quoted text
  Slash,   // /
  Dollar,  // $
  Colon,   // :
  Group,
};

struct Node {
  Op op = Op::X;
  int rep = 1;  // repeat count (items and groups)
  int w = 0;
  int d = 0;  // decimals (F, E, G) or minimum digits (I, -1 when absent)
  std::string text;            // Lit
  std::vector<Node> children;  // Group
  bool hasdata = false;        // Group: holds a data descriptor somewhere
};

// Moves the column of a record for the positioning descriptors nX, trN, tN, tlN.
inline void tab(const Node& nd, std::size_t& pos) {
  const auto w = static_cast<std::size_t>(nd.w);
  switch (nd.op) {
    case Op::T:
      pos = w - 1;
      break;
    case Op::TL:
      pos = pos > w ? pos - w : 0;
      break;
    default:  // nX, trN
      pos += w;
      break;
  }
}

struct Layout {
  std::vector<Node> top;
  std::size_t revert = 0;  // index into top where reversion restarts
  bool revertdata = false;  // the reverted part holds a data descriptor
  bool hasdata = false;
};

inline bool isdata(Op op) {
  return op == Op::I || op == Op::F || op == Op::E || op == Op::G || op == Op::A;
}

// Parses a layout; on failure returns nullptr and sets err.
std::shared_ptr<const Layout> parse(std::string_view text, std::string& err);

// Cached parse; throws std::invalid_argument on a bad layout.
const Layout& cached(std::string_view text);

}  // namespace ssmem::textio::detail
