// Listing text: the column-notation writer (Fortran-style layouts such as
// "(a,i3,a,e12.5,2(a,f8.5))"), the free-form writer, and the record-layout
// reader for formatted input records. Every listing line of the program goes
// through here.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ssmem::textio {

// One output item. Reals keep their precision: a float is printed as the
// float32 value it is (free form: nine significant digits).
using Item = std::variant<std::int64_t, float, double, std::string>;

inline Item item(int v) { return Item(std::int64_t(v)); }
inline Item item(long v) { return Item(std::int64_t(v)); }
inline Item item(long long v) { return Item(std::int64_t(v)); }
inline Item item(float v) { return Item(v); }
inline Item item(double v) { return Item(v); }
inline Item item(std::string_view v) { return Item(std::string(v)); }
inline Item item(const char* v) { return Item(std::string(v)); }
inline Item item(const std::string& v) { return Item(v); }
inline Item item(unsigned v) { return Item(std::int64_t(v)); }
inline Item item(unsigned long v) { return Item(std::int64_t(v)); }
inline Item item(unsigned long long v) { return Item(std::int64_t(v)); }

// Appends n numbers (or texts) as items, e.g. a matrix row or an index list.
template <class T>
void additems(std::vector<Item>& out, const T* v, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) out.push_back(item(v[k]));
}
template <class T>
std::vector<Item> items(const T* v, std::size_t n) {
  std::vector<Item> out;
  out.reserve(n);
  additems(out, v, n);
  return out;
}

// The listing stream (standard output unless redirected, e.g. by tests).
std::ostream& listing();
void setlisting(std::ostream* os);  // nullptr restores standard output

// Column notation. The layout text is parsed once and cached. The returned
// text holds every line of the record, each ended by '\n', except when the
// layout ends at a "$", which leaves the last line open. A layout that cannot
// be parsed throws std::invalid_argument (layouts from the input are checked
// first with checklayout or readrec).
std::string fmt(std::string_view layout, std::span<const Item> items);
std::string fmt(std::string_view layout, std::initializer_list<Item> items);
void wfmt(std::string_view layout, std::span<const Item> items);  // to listing()
void wfmt(std::string_view layout, std::initializer_list<Item> items);
void wfmt(std::ostream& os, std::string_view layout, std::span<const Item> items);

// Checks a layout text (for layouts that come from the input); on a bad one
// returns false with a one-line description in err.
bool checklayout(std::string_view layout, std::string& err);

// Free form: one record, ended by '\n', new line before an item that would
// reach column 80.
std::string ffree(std::span<const Item> items);
std::string ffree(std::initializer_list<Item> items);
void wfree(std::span<const Item> items);  // to listing()
void wfree(std::initializer_list<Item> items);
void wfree(std::ostream& os, std::span<const Item> items);

// Record-layout reader: reads one formatted input record under a layout such
// as "(3i4,2f8.2,f8.1)". Integer edit descriptors give Field::i, real ones
// Field::r, aW gives Field::a; nX and quoted texts are passed over. Blank
// fields read as zero. On a field that does not match its descriptor,
// returns false and puts a one-line description (naming the field) in err.
struct Field {
  char kind = 'i';  // 'i', 'r' or 'a'
  std::int64_t i = 0;
  double r = 0.0;
  std::string a;
};
bool readrec(std::string_view layout, std::string_view record, std::vector<Field>& out,
             std::string& err);

// Multi-line record reader: reads one logical record of nvalues values under
// a layout, taking as many lines from nextline (false at end of input) as
// the layout asks for. "/" moves to the next line; when the layout is used up
// first, reading goes on with a new line from its last top-level group (with
// its repeat count), else from its start. The record ends at the first data
// field or ":" after its last value, or at the end of the layout; each "/"
// before that passes over a line. Fields are numbered from 1 on each line.
// accept, when given, sees each value as it is read (its index in the
// record) and may refuse it with a reason: the error is then "field N " and
// the reason. On RecRead::bad, err holds one line naming the field; the
// caller knows the line and the file.
enum class RecRead {
  record,  // nvalues values in out
  end,     // no line left
  cut,     // the input ended inside the record
  bad,
};
using AcceptField = std::function<bool(std::size_t index, const Field& f, std::string& why)>;
RecRead readrecs(std::string_view layout, const std::function<bool(std::string&)>& nextline,
                 std::size_t nvalues, std::vector<Field>& out, std::string& err,
                 const AcceptField& accept = {});

// The longest input line the program reads (reflection file, prolog, control
// input): far more than an 80-column layout is meant to read, so a longer
// one is a damaged file, or an endless stream such as /dev/zero.
constexpr std::size_t maxline = std::size_t(1) << 20;

// Reads one line of in into line, without its '\n' (a final line without
// one counts). Stops after maxline characters: the rest is not read.
enum class LineRead { line, end, toolong };
LineRead readline(std::istream& in, std::string& line);

// One pass of a layout may span at most this many lines.
constexpr std::size_t maxreclines = 1000;

// Checks a layout for readrecs: it parses, and neither its first pass nor a
// reverted one spans more than maxreclines lines.
bool checkreclayout(std::string_view layout, std::string& err);

}  // namespace ssmem::textio
