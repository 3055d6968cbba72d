#include "control/run.h"

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "control/outputs.h"
#include "control/reader.h"
#include "records/control.h"
#include "textio/textio.h"

namespace ssmem::control {

using records::cjbc;
using records::cplt;
using records::crwmin;
using records::cvol;

std::int32_t getiplot() { return cplt.iplot; }

void setjbc(std::int32_t j) { cjbc.jbc = j; }
std::int32_t getjbc() { return cjbc.jbc; }
void setvol(float v) { cvol.vol = v; }
float getvol() { return cvol.vol; }
void setrwmin(float r) { crwmin.rwmin = r; }
float getrwmin() { return crwmin.rwmin; }
void getcas(std::int32_t& out) { out = cplt.cas; }

namespace {

// Laue classes selectable with "lgr=", numbers 1 to 11.
constexpr std::string_view kLaue[11] = {"m3m  ", "m3   ", "4/mmm", "4/m  ", "mmm  ", "2/m  ",
                                        "-1   ", "6/mmm", "6/m  ", "-3m  ", "-31  "};

// Hermann-Mauguin spellings of the same classes, with the class number:
// the cubic and trigonal ones with their bars where cctbx and CIF put them,
// the monoclinic and trigonal settings with their unique axis.
constexpr struct {
  std::string_view name;
  std::int32_t lgr;
} kLaueAlias[] = {
    {"m-3m", 1}, {"m-3", 2}, {"12/m1", 6}, {"2/m11", 6}, {"112/m", 6},
    {"-3m1", 10}, {"-31m", 10}, {"-3", 11},
};

}  // namespace

std::int32_t laueclass(std::string_view text) {
  std::string head(text.substr(0, std::min<std::size_t>(5, text.size())));
  head.resize(5, ' ');
  for (int k = 0; k < 11; ++k)
    if (head == kLaue[k]) return k + 1;
  std::string bare;
  for (char c : text)
    if (c != ' ' && c != '\t') bare += c;
  for (int k = 0; k < 11; ++k)
    if (bare == kLaue[k].substr(0, kLaue[k].find(' '))) return k + 1;
  for (const auto& a : kLaueAlias)
    if (bare == a.name) return a.lgr;
  return 0;
}

std::string lauename(std::int32_t lgr) {
  if (lgr < 1 || lgr > 11) return {};
  const std::string_view n = kLaue[lgr - 1];
  return std::string(n.substr(0, n.find(' ')));
}

std::string lauenames() {
  std::string s;
  for (std::string_view n : kLaue) s += std::string(n.substr(0, n.find(' '))) + " ";
  s += "(exact case), or as cctbx and CIF write them:";
  for (const auto& a : kLaueAlias) s += " " + std::string(a.name);
  return s;
}

void getflnmprfx(std::string_view name, std::string& prefix, std::int32_t& n) {
  const std::size_t dot = name.rfind('.');
  const std::size_t len = prefix.size();
  std::string_view p =
      dot != std::string_view::npos ? name.substr(0, dot) : name.substr(0, istrln(name));
  n = std::int32_t(p.size());
  prefix.assign(p.substr(0, len));
  prefix.resize(len, ' ');
}

namespace {

using records::kUnits;
auto& g_units = records::cunits.f;

[[noreturn]] void badunit(int unit) {
  textio::wfree({textio::item("unit"), textio::item(unit), textio::item("is not available")});
  stop(Exit::internal, "unit " + std::to_string(unit) + " is not available");
}

}  // namespace

// In the words a user acts on: the folder that is missing rather than "no
// such file" for a file that was to be written.
std::string openreason(std::string_view name, int err) {
  if (err == 0) return {};
  if (err == ENOENT) {
    const std::filesystem::path dir = std::filesystem::path(name).parent_path();
    std::error_code ec;
    if (!dir.empty() && !std::filesystem::is_directory(dir, ec))
      return "no such directory " + dir.string();
    return "no such file";
  }
  if (err == EACCES) return "permission denied";
  if (err == EISDIR) return "a directory";
  if (err == ENOTDIR) return "a part of the path is not a directory";
  if (err == ENOSPC) return "no space left on the device";
  if (err == EROFS) return "a read-only file system";
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = char(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

namespace {

// A pipe would block the run (or feed it endlessly) and a directory holds
// no records: neither is taken as a map or reflection file.
bool nofile(const std::string& fname) {
  std::error_code ec;
  const auto t = std::filesystem::status(fname, ec).type();
  return t == std::filesystem::file_type::fifo || t == std::filesystem::file_type::directory ||
         t == std::filesystem::file_type::socket;
}

std::fstream& open(int unit, std::string_view name, std::string_view status, bool binary) {
  if (unit < 0 || unit >= kUnits) badunit(unit);
  const std::string fname(name.substr(0, istrln(name)));
  closeunit(unit);
  if (!fname.empty()) refusenofile(fname);
  auto fs = std::make_unique<std::fstream>();
  const auto mode = binary ? std::ios::binary : std::ios::openmode{};
  errno = 0;
  if (!fname.empty()) {
    // An input is only read: a file that must exist is never opened for writing.
    if (status == "OLD") {
      fs->open(fname, std::ios::in | mode);
    } else {
      fs->open(fname, std::ios::in | std::ios::out | mode);
      // A file that may be read but not written still opens, for reading.
      if (!fs->is_open()) fs->open(fname, std::ios::in | mode);
      if (!fs->is_open()) {
        fs->open(fname, std::ios::out | mode);  // create it
        if (fs->is_open()) {
          fs->close();
          fs->open(fname, std::ios::in | std::ios::out | mode);
        }
      }
    }
  }
  if (!fs->is_open()) cantopen(fname);
  g_units[unit] = std::move(fs);
  return *g_units[unit];
}

}  // namespace

void refusenofile(const std::string& name) {
  if (!nofile(name)) return;
  textio::wfree({textio::item("can't open "), textio::item(name),
                 textio::item(": a pipe or a directory")});
  stop(Exit::cantopen, "can't open " + name + ": a pipe or a directory");
}

bool notregular(std::string_view name) {
  const std::string fname(name.substr(0, istrln(name)));
  std::error_code ec;
  const auto t = std::filesystem::status(fname, ec).type();
  return !fname.empty() && !ec && t != std::filesystem::file_type::regular;
}

void refusenotregular(std::string_view name) {
  if (!notregular(name)) return;
  const std::string message =
      "can't open " + std::string(name.substr(0, istrln(name))) + ": a pipe, a device or a directory";
  textio::wfree({textio::item(message)});
  stop(Exit::cantopen, message);
}

void cantopen(std::string_view name, int err) {
  textio::wfree({textio::item("can't open "), textio::item(name)});
  const std::string why = openreason(name, err);
  stop(Exit::cantopen, "can't open " + std::string(name) + (why.empty() ? "" : ": " + why));
}

void cantwrite(std::string_view name) {
  textio::wfree({textio::item("can't write " + std::string(name))});
  stop(Exit::cantopen, "can't write " + std::string(name));
}

std::fstream& openfile(int unit, std::string_view name, std::string_view status) {
  return open(unit, name, status, false);
}
std::fstream& openfileu(int unit, std::string_view name, std::string_view status) {
  return open(unit, name, status, true);
}

std::fstream& unitstream(int unit) {
  if (!isopen(unit)) badunit(unit);
  return *g_units[unit];
}

bool isopen(int unit) { return unit >= 0 && unit < kUnits && g_units[unit] != nullptr; }

void closeunit(int unit) {
  if (!isopen(unit)) return;
  g_units[unit]->close();
  g_units[unit].reset();
}

void closeallunits() {
  for (int u = 0; u < kUnits; ++u) closeunit(u);
  // An output cut short by a stop leaves its old file, not a part file.
  droppendingparts();
}

}  // namespace ssmem::control
