#include "control/notes.h"

#include <iostream>
#include <string>

#include "control/progress.h"
#include "control/stop.h"
#include "records/control.h"
#include "textio/textio.h"

namespace ssmem::control {

namespace {

std::ostream*& g_notes = records::cnotes;
thread_local int t_quiet = 0;

void line(std::string_view kind, std::string_view text) {
  progressbreak();
  std::ostream& os = g_notes ? *g_notes : std::cerr;
  // One line each, whatever the text holds.
  std::string t(text);
  for (char& c : t)
    if (c == '\n' || c == '\r') c = ' ';
  os << "ssmem: " << kind << ": " << t << '\n';
  os.flush();
}

}  // namespace

void note(std::string_view text) { line("note", text); }
void warning(std::string_view text) { line("warning", text); }
void error(std::string_view text) { line("error", text); }

void stop(Exit exit, std::string_view message) {
  // Leading blanks belong to the listing's own layout of some messages.
  const std::size_t at = message.find_first_not_of(' ');
  const std::string_view why =
      at == std::string_view::npos ? std::string_view("run stopped") : message.substr(at);
  if (t_quiet == 0) {
    // The listing first, so that a terminal shows the two in order.
    textio::listing().flush();
    error(why);
  }
  throw Stop{exit, std::string(why)};
}
QuietStops::QuietStops() { ++t_quiet; }
QuietStops::~QuietStops() { --t_quiet; }
void setnotestream(std::ostream* os) { g_notes = os; }

}  // namespace ssmem::control
