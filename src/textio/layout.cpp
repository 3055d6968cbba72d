/*
 * Turns a Fortran-style layout text into a tree of Node values and keeps parsed layouts per
 * thread. Parser is a recursive-descent reader: list collects items up to ')' or the end of the
 * text, and item reads an optional repeat count and then one descriptor, recursing into list for a
 * group. parse wraps this, bounds the expanded size and records where reversion restarts and
 * whether any data descriptor is present. cached sits in front of parse, so each distinct text is
 * parsed once per thread.
 */
#include "textio/layout.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace ssmem::textio::detail {

namespace {

// Widths and counts beyond this are typing errors, not layouts.
constexpr long kMaxNumber = 99999;
// Descriptors of one pass with all repeat counts expanded: a bound on the
// work per record, so that nested counts cannot make a record endless.
constexpr double kMaxExpanded = 1e6;

// Counts the descriptors of one pass with every repeat multiplied out, in double so nested counts
// cannot overflow; a group counts at least 1 even when empty. Example: 3(2i5,x) gives 3 * (2 + 1)
// = 9, since x has rep 1 after parsing.
double expanded(const std::vector<Node>& nodes) {
  double n = 0;
  for (const Node& k : nodes)
    n += k.rep * (k.op == Op::Group ? std::max(1.0, expanded(k.children)) : 1.0);
  return n;
}

// s is the layout text and p the cursor into it; err keeps only the first failure, and fail
// returns false so callers can return its result directly.
struct Parser {
  std::string_view s;
  std::size_t p = 0;
  std::string err;

  bool fail(const std::string& why) {
    if (err.empty()) err = "layout " + std::string(s) + ": " + why;
    return false;
  }
  void blanks() {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
  }
  bool atdigit() {
    blanks();
    return p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]));
  }
  // Reads an unsigned number; blanks inside are insignificant, as in Fortran.
  bool number(int& v) {
    // atdigit skips blanks between digits, so "1 2" reads as 12; the limit is checked after every
    // digit, so n never passes 999999 before failing.
    if (!atdigit()) return fail("number expected at column " + std::to_string(p + 1));
    long n = 0;
    while (atdigit()) {
      n = n * 10 + (s[p] - '0');
      if (n > kMaxNumber) return fail("number too large at column " + std::to_string(p + 1));
      ++p;
    }
    v = static_cast<int>(n);
    return true;
  }
  // Looks at the next non-blank character, lower-cased, without consuming it; '\0' means the end
  // of the text.
  char peek() {
    blanks();
    return p < s.size() ? static_cast<char>(std::tolower(static_cast<unsigned char>(s[p]))) : '\0';
  }

  // Reads W and an optional .D; needd makes the decimals compulsory. For I, d keeps the -1 set
  // before the call when .M is absent.
  bool wd(Node& n, bool needd) {
    if (!number(n.w)) return false;
    if (peek() == '.') {
      ++p;
      return number(n.d);
    }
    if (needd) return fail("decimals missing after width at column " + std::to_string(p + 1));
    return true;
  }

  // list := item { [,] item } up to ')' (group) or end of text (top level)
  bool list(std::vector<Node>& out, bool ingroup) {
    for (;;) {
      char c = peek();
      if (c == '\0') {
        if (ingroup) return fail("missing )");
        return true;
      }
      if (c == ')') {
        if (!ingroup) return fail("unbalanced ) at column " + std::to_string(p + 1));
        ++p;
        return true;
      }
      // Commas are optional separators, so "i5,,f8.3" and "i5f8.3" parse alike.
      if (c == ',') {
        ++p;
        continue;
      }
      if (!item(out)) return false;
    }
  }

  bool item(std::vector<Node>& out) {
    Node n;
    bool hasrep = false;
    if (atdigit()) {
      if (!number(n.rep)) return false;
      hasrep = true;
    }
    // at is the column of the descriptor letter, as blanks have already been skipped by atdigit;
    // the messages report it.
    std::size_t at = p;
    char c = peek();
    if (c == '\0') return fail("descriptor missing at end");
    ++p;
    switch (c) {
      case '(':
        n.op = Op::Group;
        if (!list(n.children, true)) return false;
        // Children are complete here, so a nested group's hasdata is already final and the flag
        // propagates upward.
        for (const Node& k : n.children)
          if (isdata(k.op) || (k.op == Op::Group && k.hasdata)) n.hasdata = true;
        break;
      case 'i':
        n.op = Op::I;
        n.d = -1;
        if (!wd(n, false)) return false;
        break;
      case 'f':
        n.op = Op::F;
        if (!wd(n, true)) return false;
        break;
      case 'e':
      case 'd':
        n.op = Op::E;
        if (!wd(n, true)) return false;
        if (n.w == 0 || n.d == 0)
          return fail("width and decimals must be positive at column " + std::to_string(at + 1));
        break;
      case 'g':
        n.op = Op::G;
        if (!wd(n, true)) return false;
        if (n.w == 0 || n.d == 0)
          return fail("width and decimals must be positive at column " + std::to_string(at + 1));
        break;
      case 'a':
        n.op = Op::A;
        n.w = -1;
        // A plain a keeps w = -1; the reader then takes the rest of the record.
        if (atdigit()) {
          if (!number(n.w)) return false;
          if (n.w == 0) return fail("zero width at column " + std::to_string(at + 1));
        }
        break;
      case 'x':
        n.op = Op::X;
        // The count of nX is its width, so a plain x skips one column; rep becomes 1 so the work
        // bound counts it once.
        n.w = n.rep;
        n.rep = 1;
        break;
      case 'h': {
        // nH: the next n characters, blanks included, are the text.
        if (!hasrep) return fail("count missing before H at column " + std::to_string(at + 1));
        // The text is taken raw, without peek, so blanks and letter case are kept.
        if (p + n.rep > s.size()) return fail("text of H descriptor runs past the end");
        n.op = Op::Lit;
        n.text = std::string(s.substr(p, n.rep));
        p += n.rep;
        n.rep = 1;
        break;
      }
      case 't': {
        char k = peek();
        n.op = Op::T;
        if (k == 'l' || k == 'r') {
          n.op = k == 'l' ? Op::TL : Op::TR;
          ++p;
        }
        if (!number(n.w)) return false;
        // tN with N < 1 is rejected because tab sets the column to N - 1.
        if (n.op == Op::T && n.w < 1) return fail("tab position 0 at column " + std::to_string(at + 1));
        break;
      }
      case '\'':
      case '"': {
        // Quoted text; a doubled quote stands for one.
        char q = s[p - 1];
        n.op = Op::Lit;
        for (;;) {
          if (p >= s.size()) return fail("unclosed quoted text at column " + std::to_string(at + 1));
          if (s[p] == q) {
            if (p + 1 < s.size() && s[p + 1] == q) {
              n.text += q;
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          n.text += s[p++];
        }
        break;
      }
      case '/':
        n.op = Op::Slash;
        break;
      case '$':
        n.op = Op::Dollar;
        break;
      case ':':
        n.op = Op::Colon;
        break;
      default:
        return fail(std::string("unknown descriptor '") + s[at] + "' at column " +
                    std::to_string(at + 1));
    }
    // Checked after X and H have moved their count out of rep.
    if (n.rep < 1) return fail("repeat count 0 at column " + std::to_string(at + 1));
    out.push_back(std::move(n));
    return true;
  }
};

}  // namespace

std::shared_ptr<const Layout> parse(std::string_view text, std::string& err) {
  Parser ps;
  ps.s = text;
  auto lay = std::make_shared<Layout>();
  ps.blanks();
  bool ok;
  // Outer parentheses are optional; with them, anything after the closing ) is an error.
  if (ps.p < text.size() && text[ps.p] == '(') {
    ++ps.p;
    ok = ps.list(lay->top, true);
    if (ok && ps.peek() != '\0') ok = ps.fail("text after the closing )");
  } else {
    ok = ps.list(lay->top, false);
  }
  if (ok && expanded(lay->top) > kMaxExpanded) ok = ps.fail("repeat counts too large");
  if (!ok) {
    err = ps.err;
    return nullptr;
  }
  for (std::size_t k = 0; k < lay->top.size(); ++k) {
    const Node& n = lay->top[k];
    // revert ends as the index of the last top-level group, or 0 without one, where reversion
    // restarts.
    if (n.op == Op::Group) lay->revert = k;
    if (isdata(n.op) || (n.op == Op::Group && n.hasdata)) lay->hasdata = true;
  }
  // revertdata tells the reader whether a reverted pass can read any value at all.
  for (std::size_t k = lay->revert; k < lay->top.size(); ++k) {
    const Node& n = lay->top[k];
    if (isdata(n.op) || (n.op == Op::Group && n.hasdata)) lay->revertdata = true;
  }
  err.clear();
  return lay;
}

namespace {

// Transparent hashing lets table.find take a string_view without building a string.
struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

}  // namespace

const Layout& cached(std::string_view text) {
  // The same few layouts come back hundreds of thousands of times; the last
  // one used is checked before the table.
  thread_local std::unordered_map<std::string, std::shared_ptr<const Layout>, Hash,
                                  std::equal_to<>>
      table;
  thread_local std::string lasttext;
  thread_local const Layout* last = nullptr;
  // Repeated calls with the same text skip the hash lookup through this thread's last entry.
  if (last && text == lasttext) return *last;
  auto it = table.find(text);
  if (it == table.end()) {
    // Layouts built at run time could grow the table without end.
    if (table.size() >= 4096) table.clear();
    std::string err;
    auto lay = parse(text, err);
    // parse has left its message in err, which becomes the exception text.
    if (!lay) throw std::invalid_argument(err);
    it = table.emplace(std::string(text), std::move(lay)).first;
  }
  lasttext.assign(text);
  last = it->second.get();
  return *last;
}

}  // namespace ssmem::textio::detail
