#include "control/run.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "control/reader.h"
#include "records/control.h"
#include "textio/textio.h"

namespace ssmem::control {

using records::cjbc;
using records::cplt;
using records::crwmin;
using records::cvol;

std::int32_t getiplot() { return cplt.iplot; }
bool ismem() { return cplt.iplot == 0 || std::abs(cplt.iplot) >= 4; }
bool ispatterson() { return std::abs(cplt.iplot) == 1; }
bool isfourier() { return std::abs(cplt.iplot) == 2; }
bool isdfourier() { return std::abs(cplt.iplot) == 3; }
bool ismemlde(float r) { return std::abs(cplt.iplot) > 4 && !(crwmin.rwmin < r); }

void setjbc(std::int32_t j) { cjbc.jbc = j; }
std::int32_t getjbc() { return cjbc.jbc; }
void setvol(float v) { cvol.vol = v; }
float getvol() { return cvol.vol; }
void setrwmin(float r) { crwmin.rwmin = r; }
float getrwmin() { return crwmin.rwmin; }
void getcas(std::int32_t& out) { out = cplt.cas; }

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
  throw Stop{Exit::unreadable};
}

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
  throw Stop{Exit::cantopen};
}

void cantopen(std::string_view name) {
  textio::wfree({textio::item("can't open "), textio::item(name)});
  throw Stop{Exit::cantopen};
}

void cantwrite(std::string_view name) {
  textio::wfree({textio::item("can't write " + std::string(name))});
  throw Stop{Exit::cantopen};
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
}

}  // namespace ssmem::control
