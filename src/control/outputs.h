// The files a run writes: none may replace one of the run's inputs, and each
// replaces its old copy only when complete.
#pragma once

#include <functional>
#include <ios>
#include <ostream>
#include <string>
#include <string_view>

namespace ssmem::control {

// Marks the file name (trailing blanks dropped) as an input no output may
// replace; what says which input it is ("the reflection file"). A name that
// does not exist is passed over: there is nothing to lose.
void protectinput(std::string_view name, std::string_view what);
// The same for the control input, when the standard input is a file.
void protectcontrolinput();

// Stops the run when writing name would overwrite a protected input: the
// same file by device and inode, through any link or symbolic link. The
// line "<name> would overwrite <what> <input>" and quit's status.
void checkoutput(std::string_view name);

// An output written in one piece: checkoutput(name), then the name of a part
// file beside it to write instead. commitpart renames the part file over
// name once it is complete (on disk), droppart removes it; a part file still
// pending when the run stops is removed by closeallunits, so the old name
// keeps its old content. A directory under name: "can't open " name; a part
// that cannot be committed: "can't write " name; status 1 for both.
std::string openpart(std::string_view name);
void commitpart(std::string_view name);
void droppart(std::string_view name);
void droppendingparts();

// The whole file name written by write through its part file and committed;
// false (the part removed, the old file kept) when the stream failed. A
// part file that cannot be created: "can't open " name, status 1.
bool writewhole(std::string_view name, std::ios::openmode mode,
                const std::function<void(std::ostream&)>& write);

}  // namespace ssmem::control
