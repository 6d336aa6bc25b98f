// fuzz.h - what the fuzz targets share: each input handed over in a heap
// buffer of exactly its own size (plus the terminating zero where the code
// under test takes a C string), so AddressSanitizer sees a read of even one
// byte past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fuzz {

// The input as a C string in a buffer of exactly size + 1 bytes. Bytes after
// an embedded zero are there but unseen by C string code, as for a real
// argument or reply.
inline std::unique_ptr<char[]> cstring(const std::uint8_t *data, std::size_t size) {
  std::unique_ptr<char[]> s(new char[size + 1]);
  if (size) std::memcpy(s.get(), data, size);
  s[size] = '\0';
  return s;
}

// Stops the run as a finding when a property of the code under test fails.
inline void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace fuzz
