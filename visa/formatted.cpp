// formatted.cpp - the formatted and buffered calls over a session's buffers.
#include "formatted.h"

#include <new>

namespace visa {

ViStatus ReadBuffer::refill(DeviceAccess &dev, std::size_t size, const Deadline &deadline) {
  if (held() > 0) return VI_SUCCESS;
  if (size == 0) size = 1;
  if (capacity != size) {
    data.reset(new (std::nothrow) ViByte[size]);
    capacity = data ? size : 0;
    if (!data) return VI_ERROR_ALLOC;
  }
  discard();
  std::size_t got = 0;
  const ViStatus st = dev.read(data.get(), size, deadline, &got);
  end = got;
  endSeen = st == VI_SUCCESS;
  termSeen = st == VI_SUCCESS_TERM_CHAR;
  return st >= VI_SUCCESS ? VI_SUCCESS : st;
}

FormattedState &formattedState(DeviceAccess &dev) {
  std::shared_ptr<FormattedState> &state = dev.formatted();
  if (!state) state = std::make_shared<FormattedState>();
  return *state;
}

void discardFormatted(FormattedState *state) {
  if (!state) return;
  state->out.bytes.clear();
  state->in.discard();
}

}  // namespace visa
