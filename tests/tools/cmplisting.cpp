// Compares two listings field by field.
//
//   cmplisting [--write] OLD NEW
//
// Lines are split into numbers and the text between them. The text must be
// the same; a number may differ by one unit in its last printed digit (for
// a number printed with eight or more significant digits, the free-form
// real, by one single-precision step instead: those digits are beyond what
// a float holds); a number printed without a point (a count, an index) must
// be the same, and runs of blanks between numbers count as one. Every line that differs by more is reported as
//   LINE: OLD-LINE
//   LINE: NEW-LINE
// and a closing count. Exit status 0 when no line differs beyond that, 1
// otherwise, 2 on a usage or file error. With --write, NEW is then copied
// over OLD (the way expected listings are regenerated, after review).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Field {
  bool number = false;
  std::string text;   // the characters as printed
  double value = 0;   // numbers: the value
  double unit = 0;    // numbers: one unit in the last printed digit
  int digits = 0;     // numbers: significant digits printed
  bool integer = false;  // numbers: printed without a point
};

bool isdig(char c) { return c >= '0' && c <= '9'; }

// A number starts at i when a digit, or a point followed by a digit, is there
// (a sign before it belongs to it).
std::vector<Field> split(const std::string& s) {
  std::vector<Field> out;
  std::string text;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if ((s[j] == '-' || s[j] == '+') && j + 1 < s.size() &&
        (isdig(s[j + 1]) || (s[j + 1] == '.' && j + 2 < s.size() && isdig(s[j + 2]))))
      ++j;
    const bool starts = isdig(s[j]) || (s[j] == '.' && j + 1 < s.size() && isdig(s[j + 1]));
    // A digit glued to a letter belongs to a word (names like flnm2=).
    const bool inword = i > 0 && (std::isalpha(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_');
    if (!starts || inword) {
      text += s[i++];
      continue;
    }
    Field f;
    f.number = true;
    std::size_t k = j;
    int decimals = 0, sig = 0;
    bool point = false, nonzero = false;
    for (; k < s.size() && (isdig(s[k]) || (s[k] == '.' && !point)); ++k) {
      if (s[k] == '.') {
        point = true;
        continue;
      }
      if (point) ++decimals;
      if (s[k] != '0') nonzero = true;
      if (nonzero) ++sig;
    }
    int exponent = 0;
    if (k + 1 < s.size() && (s[k] == 'E' || s[k] == 'e' || s[k] == 'D') &&
        (isdig(s[k + 1]) || ((s[k + 1] == '-' || s[k + 1] == '+') && k + 2 < s.size() &&
                             isdig(s[k + 2])))) {
      std::size_t e = k + 1;
      if (s[e] == '-' || s[e] == '+') ++e;
      while (e < s.size() && isdig(s[e])) ++e;
      exponent = std::atoi(s.substr(k + 1, e - k - 1).c_str());
      k = e;
    }
    if (!text.empty()) out.push_back(Field{false, text});
    text.clear();
    f.text = s.substr(i, k - i);
    std::string v = f.text;
    for (char& c : v)
      if (c == 'D') c = 'E';
    f.value = std::strtod(v.c_str(), nullptr);
    f.unit = std::pow(10.0, exponent - decimals);
    f.digits = sig;
    f.integer = !point;
    out.push_back(f);
    i = k;
  }
  if (!text.empty()) out.push_back(Field{false, text});
  return out;
}

// One single-precision step at the size of v.
double floatstep(double v) {
  const float f = static_cast<float>(std::fabs(v));
  return static_cast<double>(std::nextafter(f, INFINITY) - f);
}

// Runs of blanks count as one: a number that gains a digit takes a blank
// of its field.
std::string squeeze(const std::string& s) {
  std::string r;
  for (char c : s)
    if (c != ' ' || r.empty() || r.back() != ' ') r += c;
  return r;
}

bool close(const Field& a, const Field& b) {
  if (a.number != b.number) return false;
  if (!a.number) return squeeze(a.text) == squeeze(b.text);
  if (a.text == b.text) return true;
  if (a.integer || b.integer) return false;  // counts and indices are exact
  double unit = std::max(a.unit, b.unit);
  if (std::max(a.digits, b.digits) >= 8)
    unit += floatstep(std::max(std::fabs(a.value), std::fabs(b.value)));
  return std::fabs(a.value - b.value) <= unit * (1 + 1e-9);
}

bool sameline(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto fa = split(a), fb = split(b);
  if (fa.size() != fb.size()) return false;
  for (std::size_t k = 0; k < fa.size(); ++k)
    if (!close(fa[k], fb[k])) return false;
  return true;
}

bool readlines(const char* name, std::vector<std::string>& lines) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool write = false;
  int a = 1;
  if (a < argc && std::strcmp(argv[a], "--write") == 0) write = true, ++a;
  if (argc - a != 2) {
    std::cerr << "usage: cmplisting [--write] OLD NEW\n";
    return 2;
  }
  std::vector<std::string> o, n;
  if (!readlines(argv[a], o) || !readlines(argv[a + 1], n)) {
    std::cerr << "cmplisting: cannot read " << argv[a] << " or " << argv[a + 1] << "\n";
    return 2;
  }
  int beyond = 0, within = 0;
  const std::size_t m = std::max(o.size(), n.size());
  for (std::size_t k = 0; k < m; ++k) {
    const std::string* x = k < o.size() ? &o[k] : nullptr;
    const std::string* y = k < n.size() ? &n[k] : nullptr;
    if (x && y && *x == *y) continue;
    if (x && y && sameline(*x, *y)) {
      ++within;
      continue;
    }
    ++beyond;
    std::cout << k + 1 << "< " << (x ? *x : std::string("(no line)")) << "\n";
    std::cout << k + 1 << "> " << (y ? *y : std::string("(no line)")) << "\n";
  }
  std::cout << argv[a] << ": " << beyond << " line(s) beyond one unit in the last digit, "
            << within << " within\n";
  if (write) {
    std::ofstream dst(argv[a], std::ios::binary | std::ios::trunc);
    for (const std::string& l : n) dst << l << '\n';
    if (!dst) {
      std::cerr << "cmplisting: cannot write " << argv[a] << "\n";
      return 2;
    }
  }
  return beyond == 0 ? 0 : 1;
}
