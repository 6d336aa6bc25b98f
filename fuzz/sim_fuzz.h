// sim_fuzz.h - drives one simulated instrument's command parser with an
// input: the bytes arrive in pieces (the first byte sets the piece length,
// so line ends fall anywhere inside a piece), every reply is taken after each
// piece, and the status byte and a summary are asked for as a controller
// would. A device clear must leave nothing to read.
#pragma once

#include <string>

#include "factory.h"
#include "fuzz.h"
#include "instrument.h"

namespace fuzz {

inline int driveModel(const char *model, const std::uint8_t *data, std::size_t size) {
  std::string why;
  std::unique_ptr<sim::Instrument> m = sim::make(model, {}, &why);
  require(m != nullptr);
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 64 + 1;
  const char *bytes = reinterpret_cast<const char *>(data + 1);
  std::size_t left = size - 1;
  char reply[97];
  while (left > 0) {
    const std::size_t n = left < piece ? left : piece;
    m->receive(std::string_view(bytes, n));
    bytes += n;
    left -= n;
    while (m->take(reply, sizeof reply) > 0) {
    }
    if (m->hasStatusByte()) m->statusByte();
  }
  m->readEmpty();
  m->describe();
  m->deviceClear();
  require(m->pending() == 0);
  return 0;
}

}  // namespace fuzz
