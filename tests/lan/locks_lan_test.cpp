// viLock over VXI-11 against fgsim: a session's exclusive lock is also the
// instrument's (device_lock), so a client this computer's lock cannot reach
// (a link made by the transport alone, as another computer's would be) is
// kept out too; lock on open is create_link's, given back by the first
// viUnlock; a lock the instrument refuses leaves none here either.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "netns.h"
#include "tcpip.h"
#include "visa.h"

namespace {

// A link to the instrument that this computer's locks never see.
std::unique_ptr<visa::Transport> foreignLink(const std::string &rsrc) {
  visa::Resource r;
  if (visa::parseResource(rsrc, &r) != VI_SUCCESS) return nullptr;
  const visa::Deadline deadline(2000);
  const visa::OpenRequest req{r, VI_NULL, 2000, deadline};
  visa::Detail why;
  std::unique_ptr<visa::Transport> io;
  return visa::openVxi11(req, &io, &why) == VI_SUCCESS ? std::move(io) : nullptr;
}

ViStatus sendCls(visa::Transport &io) {
  return io.send(reinterpret_cast<const ViByte *>("*CLS\n"), 5, true, visa::Deadline(2000)).status;
}

TEST(LocksOverVxi11, AnExclusiveLockIsAlsoTheInstruments) {
  // This test's locks in a folder of its own, not the machine's.
  char folder[] = "/tmp/visa-lan-locks-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  setenv("XDG_RUNTIME_DIR", folder, 1);
  lantest::Fgsim sim;
  ASSERT_TRUE(sim.start({"--lan", "127.0.0.1", "33220A"}, 1)) << sim.log();
  const std::string rsrc = sim.addresses[0] + "::INSTR";
  std::unique_ptr<visa::Transport> other = foreignLink(rsrc);
  ASSERT_TRUE(other);
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, rsrc.c_str(), VI_NULL, 0, &vi), VI_SUCCESS);

  // viLock and viUnlock, the outermost of each reaching the instrument.
  ASSERT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  ASSERT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(sendCls(*other), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(sendCls(*other), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
  EXPECT_EQ(sendCls(*other), VI_SUCCESS);
  // A shared lock stays in this computer.
  ASSERT_EQ(viLock(vi, VI_SHARED_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(sendCls(*other), VI_SUCCESS);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);

  // The instrument refuses (the other link holds its lock): no lock here
  // either, so another session of this computer is refused by the
  // instrument, not kept waiting by this one.
  ASSERT_EQ(other->lockDevice(0, visa::Deadline(2000)), VI_SUCCESS);
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_ERROR_RSRC_LOCKED);
  ViAccessMode state = 99;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
  EXPECT_EQ(state, static_cast<ViAccessMode>(VI_NO_LOCK));
  EXPECT_EQ(viUnlock(vi), VI_ERROR_SESN_NLOCKED);
  ASSERT_EQ(other->unlockDevice(visa::Deadline(2000)), VI_SUCCESS);

  // Lock on open: create_link takes the instrument's lock, the first
  // viUnlock gives it back; a close gives it back with the link.
  ViSession locked = VI_NULL;
  ASSERT_EQ(viOpen(rm, rsrc.c_str(), VI_EXCLUSIVE_LOCK, 2000, &locked), VI_SUCCESS);
  EXPECT_EQ(sendCls(*other), VI_ERROR_RSRC_LOCKED);
  ViUInt32 n = 0;
  EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*CLS\n"), 5, &n), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viUnlock(locked), VI_SUCCESS);
  EXPECT_EQ(sendCls(*other), VI_SUCCESS);
  ASSERT_EQ(viLock(locked, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  EXPECT_EQ(viClose(locked), VI_SUCCESS);
  EXPECT_EQ(sendCls(*other), VI_SUCCESS);
  EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*CLS\n"), 5, &n), VI_SUCCESS);
  viClose(rm);

  const std::string log = sim.log();
  EXPECT_NE(log.find("unlocked by link"), std::string::npos) << log;
  EXPECT_NE(log.find("its lock released"), std::string::npos) << log;
  std::filesystem::remove_all(folder);
}

}  // namespace
