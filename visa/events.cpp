// events.cpp - a session's events: queues, handlers and their thread.
#include "events.h"

namespace visa {
namespace events {

void raise(ViSession, const Occurrence &) {}

}  // namespace events
}  // namespace visa
