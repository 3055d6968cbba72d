#include "control/reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "records/control.h"
#include "textio/textio.h"

namespace ssmem::control {

namespace {

using records::cbuf;
using records::ciount;
using records::kLineLen;

std::istream*& g_input = records::cinput;
std::istream& input() { return g_input ? *g_input : std::cin; }

// A comment line: its first character that is not a blank or a tab is "#".
bool comment(const std::string& line) {
  const std::size_t at = line.find_first_not_of(" \t");
  return at != std::string::npos && line[at] == '#';
}

// Next control-input line into buf, cut or blank-padded to 256 columns;
// comment lines are passed over wherever they stand.
bool readline(std::string* whole = nullptr) {
  std::string line;
  do {
    textio::LineRead got;
    try {
      got = textio::readline(input(), line);
    } catch (const std::ios_base::failure&) {
      // The standard input is there but gives no text (a directory).
      textio::wfree({textio::item("can't read the control input")});
      stop(Exit::cantopen, "can't read the control input");
    }
    if (got == textio::LineRead::end) return false;
    ++cbuf.lineno;
    if (got == textio::LineRead::toolong)
      badvalue("a control-input line longer than " + std::to_string(textio::maxline) +
               " characters");
  } while (comment(line));
  // A line ended by CR LF reads as the same line ended by LF.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (whole != nullptr) *whole = line;
  line.resize(kLineLen, ' ');
  cbuf.buf = std::move(line);
  cbuf.ipos = 1;
  return true;
}

// The offending text shown in a diagnostic: printable, and short enough for
// one listing line.
std::string shown(std::string_view text) {
  std::string s;
  for (char c : text.substr(0, 60)) s += (c >= 32 && c < 127) ? c : '?';
  if (text.size() > 60) s += "...";
  return s;
}

// The listing keeps its one-blank quit line; the standard error says where
// and what was looked for.
[[noreturn]] void refusekey(std::string_view why) {
  textio::wfree({textio::item(" ")});
  stop(Exit::refused, why);
}

// The line the reader was on when key was not found on it, or the end of
// the input.
[[noreturn]] void notfound(std::string_view key, bool atend) {
  textio::wfmt("(a,a)", {textio::item(key), textio::item(" not found")});
  const std::string k(key);
  if (atend)
    refusekey(k + " not found: " +
              (cbuf.lineno == 0 ? std::string("the control input is empty")
                                : "the control input ends after line " +
                                      std::to_string(cbuf.lineno)));
  const std::string held = shown(cbuf.buf.substr(0, std::size_t(istrln(cbuf.buf))));
  refusekey(k + " not found (" + thisline() + ": \"" + held + "\")" +
            (ciount.iskp == 0 ? ": from lgr= on, each line holds the keywords of its place "
                                "in the order of the manual"
                              : ""));
}

[[noreturn]] void notfund(std::string_view key, int n, bool text) {
  textio::wfmt("(a,a,a)",
               {textio::item("value of "), textio::item(key), textio::item(" not fund")});
  const std::string k(key);
  refusekey("value of " + k + " not found (" + thisline() + "): " + k + " wants " +
            std::to_string(n) +
            (text ? (n == 1 ? " text" : " texts") + std::string(" between apostrophes")
                  : (n == 1 ? " value" : " values") +
                        std::string(", each followed by a blank or a comma,")) +
            " on its line");
}

[[noreturn]] void unconvertible(std::string_view key, std::string_view text, const char* what) {
  badvalue(std::string(key) + " cannot read \"" + shown(text) + "\" as " + what);
}

// Locates key per the skip-mode rules; returns its 1-based column.
int locate(std::string_view key, int f) {
  const int iskp = ciount.iskp;
  if (f == 1 && !readline()) notfound(key, true);
  for (;;) {
    std::size_t at = cbuf.buf.find(key, std::size_t(cbuf.ipos - 1));
    if (at != std::string::npos) return int(at) + 1;
    if (iskp == 0) notfound(key, false);
    if (f == 1) {
      if (!readline()) notfound(key, true);
      continue;
    }
    // Skip mode, same line: the nearest occurrence that begins before the
    // start column; the search ends at column 1.
    if (cbuf.ipos > 1) {
      at = cbuf.buf.rfind(key, std::size_t(cbuf.ipos - 2));
      if (at != std::string::npos) return int(at) + 1;
    }
    notfound(key, false);
  }
}

// A number value: from column k (1-based) pass blanks; the value runs up to
// the next blank or comma. Returns false when it is missing.
bool scannumber(int& k, std::string_view& value) {
  const std::string& b = cbuf.buf;
  int c = k;
  while (c <= kLineLen && b[c - 1] == ' ') ++c;
  if (c > kLineLen) return false;
  int e = c;
  while (e <= kLineLen && b[e - 1] != ' ' && b[e - 1] != ',') ++e;
  if (e > kLineLen) return false;
  value = std::string_view(b).substr(c - 1, e - c);
  k = e + 1;
  return true;
}

// A text value: pass blanks; the character found opens it, the next
// apostrophe closes it. value includes the opening character.
bool scantext(int& k, std::string_view& value) {
  const std::string& b = cbuf.buf;
  int c = k;
  while (c <= kLineLen && b[c - 1] == ' ') ++c;
  if (c >= kLineLen) return false;
  std::size_t close = b.find('\'', std::size_t(c));
  if (close == std::string::npos) return false;
  value = std::string_view(b).substr(c - 1, close + 1 - (c - 1));
  k = int(close) + 2;
  return true;
}

bool digits(std::string_view s, std::size_t& i) {
  std::size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i > start;
}

bool toreal(std::string_view s, float& v) {
  std::size_t i = 0;
  std::string t;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool intpart = digits(s, i);
  bool fracpart = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    fracpart = digits(s, i);
  }
  if (!intpart && !fracpart) return false;
  std::size_t mant = i;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits(s, i)) return false;
  }
  if (i != s.size()) return false;
  t.assign(s);
  if (mant < t.size()) t[mant] = 'e';
  errno = 0;
  float x = std::strtof(t.c_str(), nullptr);
  if (!std::isfinite(x)) return false;
  v = x;  // an underflow reads as the nearest representable value
  return true;
}

}  // namespace

bool tointeger(std::string_view s, std::int32_t& v) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  std::size_t d0 = i;
  if (!digits(s, i) || i != s.size()) return false;
  long long x = 0;
  for (std::size_t j = d0; j < s.size(); ++j) {
    x = x * 10 + (s[j] - '0');
    if (x > 2147483648LL) return false;
  }
  if (neg) x = -x;
  if (x > std::numeric_limits<std::int32_t>::max()) return false;
  v = std::int32_t(x);
  return true;
}

void setcontrolinput(std::istream* is) { g_input = is; }

namespace {

// The n values of key: located, all scanned (a missing one is reported
// before anything is converted), then handed to store, which converts and
// stores them all or stops the run. The next search begins after them.
template <class Scan, class Store>
void readvalues(std::string_view key, int n, int f, Scan scan, Store store) {
  const int p = locate(key, f);
  cbuf.ipos = p;
  if (auto it = cbuf.keyline.find(key); it != cbuf.keyline.end())
    it->second = cbuf.lineno;
  else
    cbuf.keyline.emplace(key, cbuf.lineno);
  if (n <= 0) return;
  int k = p + int(key.size());
  std::vector<std::string_view> values(n);
  for (std::string_view& s : values)
    if (!scan(k, s)) notfund(key, n, scan == &scantext);
  store(values);
  cbuf.ipos = k;
}

// Every value converted before the first is stored.
template <class T, class Convert>
void convertall(std::string_view key, const std::vector<std::string_view>& values, T* v,
                Convert convert, const char* what) {
  std::vector<T> got(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!convert(values[i], got[i])) unconvertible(key, values[i], what);
  std::copy(got.begin(), got.end(), v);
}

}  // namespace

void freadiv(std::string_view key, int n, std::int32_t* v, int f) {
  readvalues(key, n, f, scannumber, [&](const std::vector<std::string_view>& values) {
    convertall(key, values, v, tointeger, "an integer");
  });
}

void freadrv(std::string_view key, int n, float* v, int f) {
  readvalues(key, n, f, scannumber, [&](const std::vector<std::string_view>& values) {
    convertall(key, values, v, toreal, "a real number");
  });
}

void freadcv(std::string_view key, int n, std::string* v, int f) {
  readvalues(key, n, f, scantext, [&](const std::vector<std::string_view>& values) {
    for (std::string_view s : values)
      if (s.front() != '\'') unconvertible(key, s, "a quoted text");
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::string_view body = values[i].substr(1, values[i].size() - 2);
      std::size_t len = v[i].size();
      v[i].assign(body.substr(0, len));
      v[i].resize(len, ' ');
    }
  });
}

bool rdline(std::string& line) {
  if (!readline()) return false;
  line = cbuf.buf;
  return true;
}

bool rdwhole(std::string& line) {
  std::string whole;
  if (!readline(&whole)) return false;
  line = std::move(whole);
  return true;
}

void freadi(std::string_view key, int n, std::int32_t& v, int f) {
  std::int32_t t = v;
  freadiv(key, n > 1 ? 1 : n, &t, f);
  v = t;
}

void freadr(std::string_view key, int n, float& v, int f) {
  float t = v;
  freadrv(key, n > 1 ? 1 : n, &t, f);
  v = t;
}

void freadc(std::string_view key, int n, std::string& v, int f) {
  std::string t(80, ' ');
  freadcv(key, n > 1 ? 1 : n, &t, f);
  if (n <= 0) return;
  std::size_t len = v.size();
  v.assign(t.substr(0, len));
  v.resize(len, ' ');
}

int istrln(std::string_view text) {
  std::size_t at = text.find_last_not_of(' ');
  return at == std::string_view::npos ? 0 : int(at) + 1;
}

bool lonezero(std::string_view key) {
  const std::size_t from = std::size_t(cbuf.ipos - 1) + key.size();
  if (from >= cbuf.buf.size()) return false;
  const std::string_view rest = std::string_view(cbuf.buf).substr(from);
  const std::size_t a = rest.find_first_not_of(' ');
  if (a == std::string_view::npos || rest[a] != '0') return false;
  // "0" followed by blanks only, or by one comma and blanks.
  std::size_t b = a + 1;
  if (b < rest.size() && rest[b] == ',') ++b;
  if (b < rest.size() && rest.find_first_not_of(' ', b) != std::string_view::npos) return false;
  if (b == a + 1 && b >= rest.size()) return false;  // no separator: the value is missing
  cbuf.ipos = int(from + b) + 1;
  return true;
}

std::string thisline() {
  return cbuf.lineno == 0 ? std::string() : "control input line " + std::to_string(cbuf.lineno);
}

std::string keyline(std::string_view key) {
  const auto it = cbuf.keyline.find(key);
  return it == cbuf.keyline.end() ? std::string() : "control input line " + std::to_string(it->second);
}

void quit(std::string_view message, std::string_view where, std::string_view hint) {
  textio::wfree({textio::item(message)});
  std::string why(message);
  if (!where.empty()) why += " (" + std::string(where) + ")";
  if (!hint.empty()) why += ": " + std::string(hint);
  stop(Exit::refused, why);
}

void badvalue(std::string_view message) {
  textio::wfmt("(a)", {textio::item(message)});
  const std::string where = thisline();
  stop(Exit::refused, std::string(message) + (where.empty() ? "" : " (" + where + ")"));
}

void setinp(int unit) { ciount.inp = unit; }
void setout(int unit) { ciount.iout = unit; }
void setskp(int mode) { ciount.iskp = mode; }
void getinp(int& unit) { unit = ciount.inp; }
void getout(int& unit) { unit = ciount.iout; }
void getskp(int& mode) { mode = ciount.iskp; }

}  // namespace ssmem::control
