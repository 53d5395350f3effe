// The metadata the server answers lumps and beams from: pmd.qn of the
// catalogue, read once at start-up.
//
//   (lump (db "/lumps/world/") (mr ((X0 Y0) (X1 Y1))) (unit "deg")
//         (v LO HI))
//   (resource (lump "/lumps/world/") (path "/world/coast_c.vct")
//             (crd "/world/world.crd") (mr ((X0 Y0) (X1 Y1))) (v LO HI)
//             (property "coast shoreline") (period "2017-01-01" "2017-12-31"))
//
// A lump is named by its database path. Rectangles and resolution ranges
// (pixels per unit) are in the unit of the lump's coordinate system.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct pmd_rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct pmd_resource {
  std::string path;      // the resource, a catalogue path
  std::string crd;       // its coordinate system, a catalogue path
  pmd_rect rect;
  double reso_lo = 0, reso_hi = 0;
  std::string property;  // words the "property" qualifier looks in
  std::string period_start, period_end;  // W3C-DTF texts, either may be empty
};

struct pmd_lump {
  std::string db_path;
  pmd_rect rect;
  std::string unit;
  double reso_lo = 0, reso_hi = 0;
  std::vector<pmd_resource> resources;
};

// Most lumps and resources the table holds: the file is the server's own,
// the bound only keeps a broken one from growing without end.
constexpr std::size_t kMaxPmdLumps = 64;
constexpr std::size_t kMaxPmdResources = 20000;

class pmd_table {
 public:
  // Reads the text of pmd.qn; an error text, or empty on success.
  std::string load(const std::string& text);
  // The lump of a database path, or null.
  const pmd_lump* find(const std::string& db_path) const;
  std::size_t size() const { return lumps_.size(); }

 private:
  std::vector<pmd_lump> lumps_;
};
