#include "control/notes.h"

#include <iostream>
#include <string>

#include "control/progress.h"
#include "records/control.h"

namespace ssmem::control {

namespace {

std::ostream*& g_notes = records::cnotes;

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
void setnotestream(std::ostream* os) { g_notes = os; }

}  // namespace ssmem::control
