// operations.cpp - viAssertTrigger, viGpibControlREN, viReadSTB,
// viWriteFromFile and the USB control transfers over a device session.
#include "operations.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "deadline.h"

namespace visa {
namespace {

constexpr std::size_t kFileBlock = 1024 * 1024;  // viWriteFromFile's block at most
constexpr std::size_t kMaxStbReply = 32;         // "*STB?" answers a few digits and a line end

const char kTrigger[] = "*TRG\n";
const char kAskStb[] = "*STB?\n";

Deadline operationDeadline(DeviceAccess &d) { return d.deadline(); }

// The byte stream carries IEEE 488.2 strings for the bus's messages.
bool usesStrings(const DeviceAccess &d) {
  return d.capabilities().strings488 && d.attribute(VI_ATTR_IO_PROT) == VI_PROT_4882_STRS;
}

// Sends one whole message, with END.
ViStatus sendCommand(DeviceAccess &d, const char *text, const Deadline &deadline) {
  std::size_t sent = 0;
  return d.write(reinterpret_cast<const ViByte *>(text), std::strlen(text), true, deadline,
                 &sent);
}

// The reply to "*STB?": a decimal number 0..255 (a sign and blanks allowed)
// up to the line end.
ViStatus parseStb(const std::string &reply, ViUInt16 *stb) {
  std::size_t i = reply.find_first_not_of(" \t");
  if (i != std::string::npos && reply[i] == '+') ++i;
  unsigned value = 0;
  std::size_t digits = 0;
  for (; i < reply.size() && reply[i] >= '0' && reply[i] <= '9' && digits < 4; ++i, ++digits)
    value = value * 10 + static_cast<unsigned>(reply[i] - '0');
  while (i < reply.size() && (reply[i] == ' ' || reply[i] == '\t' || reply[i] == '\r')) ++i;
  if (digits == 0 || i != reply.size() || value > 0xFF) return VI_ERROR_IO;
  *stb = static_cast<ViUInt16>(value);
  return VI_SUCCESS;
}

// "*STB?" asked and its line read, a byte at a time out of the session's
// read-ahead, whatever the termination character settings say.
ViStatus askStb(DeviceAccess &d, ViUInt16 *stb) {
  const Deadline deadline = operationDeadline(d);
  ViStatus st = sendCommand(d, kAskStb, deadline);
  if (st != VI_SUCCESS) return st;
  std::string reply;
  for (;;) {
    ViByte c = 0;
    std::size_t got = 0;
    st = d.read(&c, 1, deadline, &got);
    if (st < VI_SUCCESS) return st;
    if (got == 0 || c == '\n') break;
    if (reply.size() == kMaxStbReply) return VI_ERROR_IO;
    reply.push_back(static_cast<char>(c));
    if (st == VI_SUCCESS) break;  // END came with the byte
  }
  return parseStb(reply, stb);
}

// Reads up to max bytes of fd into buf: fewer only at the file's end.
bool readBlock(int fd, ViByte *buf, std::size_t max, std::size_t *got) {
  *got = 0;
  while (*got < max) {
    const ssize_t n = ::read(fd, buf + *got, max - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return true;
}

// The file to the device, one block ahead so that the last block sent is
// known and carries END.
ViStatus sendFile(DeviceAccess &d, int fd, ViUInt32 count, ViUInt32 *sent) {
  const Deadline deadline = operationDeadline(d);
  const bool end = d.attribute(VI_ATTR_SEND_END_EN) != VI_FALSE;
  const std::size_t block = count < kFileBlock ? (count > 0 ? count : 1) : kFileBlock;
  std::vector<ViByte> cur(block), next(block);
  std::size_t left = count, have = 0;
  if (!readBlock(fd, cur.data(), left < block ? left : block, &have)) return VI_ERROR_FILE_IO;
  left -= have;
  while (have > 0) {
    std::size_t more = 0;
    if (left > 0 && !readBlock(fd, next.data(), left < block ? left : block, &more))
      return VI_ERROR_FILE_IO;
    left -= more;
    std::size_t n = 0;
    const ViStatus st = d.write(cur.data(), have, end && more == 0, deadline, &n);
    *sent += static_cast<ViUInt32>(n);
    if (st != VI_SUCCESS) return st;
    cur.swap(next);
    have = more;
  }
  return VI_SUCCESS;
}

}  // namespace

ViStatus assertTrigger(ViSession vi, ViUInt16 protocol) {
  return withDevice(vi, [&](DeviceAccess &d) -> ViStatus {
    if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
    if (d.capabilities().trigger) return d.transport().trigger(operationDeadline(d));
    if (usesStrings(d)) return sendCommand(d, kTrigger, operationDeadline(d));
    return VI_ERROR_NSUP_OPER;
  });
}

ViStatus gpibControlRen(ViSession vi, ViUInt16 mode) {
  return withDevice(vi, [&](DeviceAccess &d) -> ViStatus {
    if (mode > VI_GPIB_REN_ADDRESS_GTL) return VI_ERROR_INV_MODE;
    if (!d.capabilities().ren) return VI_ERROR_NSUP_OPER;
    return d.transport().controlRen(mode, operationDeadline(d));
  });
}

ViStatus readStatusByte(ViSession vi, ViUInt16 *stb) {
  return withDevice(vi, [&](DeviceAccess &d) -> ViStatus {
    if (!stb) return VI_ERROR_INV_PARAMETER;
    if (d.capabilities().statusByte)
      return d.transport().readStatusByte(stb, operationDeadline(d));
    if (usesStrings(d)) return askStb(d, stb);
    return VI_ERROR_NSUP_OPER;
  });
}

ViStatus writeFromFile(ViSession vi, const char *fileName, ViUInt32 count, ViUInt32 *sent) {
  if (sent) *sent = 0;
  ViUInt32 n = 0;
  const ViStatus st = withDevice(vi, [&](DeviceAccess &d) -> ViStatus {
    if (!fileName) return VI_ERROR_FILE_ACCESS;
    const int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return VI_ERROR_FILE_ACCESS;
    const ViStatus result = sendFile(d, fd, count, &n);
    ::close(fd);
    return result;
  });
  if (sent) *sent = n;
  return st;
}

ViStatus usbControl(ViSession vi, bool in, ViInt16 requestType, ViInt16 request, ViUInt16 value,
                    ViUInt16 index, ViUInt16 length, ViByte *buf, ViUInt16 *got) {
  constexpr ViInt16 kDirectionIn = 0x80;  // bmRequestType bit 7: device to host
  if (got) *got = 0;
  ViUInt16 n = 0;
  const ViStatus st = withDevice(vi, [&](DeviceAccess &d) -> ViStatus {
    if (!d.capabilities().usbControl) return VI_ERROR_NSUP_OPER;
    if (requestType < 0 || requestType > 0xFF || request < 0 || request > 0xFF ||
        ((requestType & kDirectionIn) != 0) != in || (length > 0 && !buf))
      return VI_ERROR_INV_PARAMETER;
    const UsbControl c{static_cast<std::uint8_t>(requestType), static_cast<std::uint8_t>(request),
                       value, index, length, length > 0 ? buf : nullptr};
    return d.transport().usbControl(c, &n, operationDeadline(d));
  });
  if (got && in) *got = n;
  return st;
}

}  // namespace visa
