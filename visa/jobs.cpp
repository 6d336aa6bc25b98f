// jobs.cpp - asynchronous reads and writes (viReadAsync, viWriteAsync) and
// viTerminate.
//
// A session's jobs run one after another, in the order asked, on a thread
// of the session's own: started by the first job, gone once none is left.
// Each transfer is a viRead or viWrite of the session's (its termination
// character, END, time-out and the checks every call has), under a
// deadline that the job's own interrupt ends: viTerminate fires it after
// asking the transport to abort (Transport::abortTransfer), and so does the
// session's close. A job ends with VI_EVENT_IO_COMPLETION, raised with its
// status, id, buffer and count.
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "events.h"
#include "session.h"

namespace visa {
namespace events {
namespace {

struct Job {
  ViJobId id = VI_NULL;
  bool write = false;
  ViByte *buf = nullptr;
  ViUInt32 count = 0;
  Interrupt stop;  // ends the transfer's waits
  std::atomic<bool> aborted{false};
};
using JobPtr = std::shared_ptr<Job>;

struct SessionJobs {
  std::deque<JobPtr> queued;
  JobPtr running;
  bool worker = false;  // its thread is there
};

struct Jobs {
  std::mutex mu;
  std::map<ViSession, SessionJobs> bySession;
  ViJobId next = 1;
};

// Set by the first job: until then a close asks nothing here.
std::atomic<bool> g_used{false};

Jobs &jobs() {
  static Jobs *j = new Jobs;  // never destroyed: a job may still end while the process exits
  return *j;
}

Occurrence completion(const Job &job, ViStatus st, ViUInt32 done) {
  Occurrence occ;
  occ.type = VI_EVENT_IO_COMPLETION;
  occ.status = st;
  occ.jobId = job.id;
  occ.buffer = job.buf;
  occ.retCount = done;
  occ.operation = job.write ? "viWriteAsync" : "viReadAsync";
  return occ;
}

// The session's thread: its jobs one after another until none is left.
void work(ViSession vi) {
  Jobs &j = jobs();
  for (;;) {
    JobPtr job;
    {
      std::lock_guard<std::mutex> lock(j.mu);
      SessionJobs &sj = j.bySession[vi];
      if (sj.queued.empty()) {
        j.bySession.erase(vi);
        return;
      }
      job = sj.queued.front();
      sj.queued.pop_front();
      sj.running = job;
    }
    ViUInt32 done = 0;
    ViStatus st = VI_ERROR_ABORT;
    if (!job->aborted) {
      st = job->write ? writeFor(vi, job->buf, job->count, &job->stop, &done)
                      : readFor(vi, job->buf, job->count, &job->stop, &done);
    }
    if (job->aborted && st < VI_SUCCESS) st = VI_ERROR_ABORT;
    {
      std::lock_guard<std::mutex> lock(j.mu);
      j.bySession[vi].running.reset();
    }
    raise(vi, completion(*job, st, done));
  }
}

ViStatus start(ViSession vi, bool write, ViByte *buf, ViUInt32 count, ViJobId *jobId) {
  Capabilities caps;
  if (!deviceCapabilities(vi, &caps)) return isOpen(vi) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
  if (!buf && count > 0) return VI_ERROR_INV_PARAMETER;
  auto job = std::make_shared<Job>();
  job->write = write;
  job->buf = buf;
  job->count = count;
  g_used.store(true, std::memory_order_release);
  Jobs &j = jobs();
  std::lock_guard<std::mutex> lock(j.mu);
  job->id = j.next++;
  if (job->id == VI_NULL) job->id = j.next++;  // the count went round
  SessionJobs &sj = j.bySession[vi];
  sj.queued.push_back(job);
  if (!sj.worker) {
    try {
      std::thread(work, vi).detach();
    } catch (...) {
      sj.queued.pop_back();
      if (sj.queued.empty() && !sj.running) j.bySession.erase(vi);
      return VI_ERROR_SYSTEM_ERROR;
    }
    sj.worker = true;
  }
  if (jobId) *jobId = job->id;
  return VI_SUCCESS;
}

// Ends a job that has not started: it completes at once with VI_ERROR_ABORT.
void dropQueued(ViSession vi, const JobPtr &job) {
  job->aborted = true;
  raise(vi, completion(*job, VI_ERROR_ABORT, 0));
}

// Ends a running job: the transport is asked to abort its transfer, and
// the transfer's waits end.
void abortRunning(ViSession vi, const JobPtr &job) {
  job->aborted = true;
  abortJob(vi, job->stop);
  job->stop.fire();
}

}  // namespace

ViStatus readAsync(ViSession vi, ViByte *buf, ViUInt32 count, ViJobId *jobId) {
  return start(vi, false, buf, count, jobId);
}

ViStatus writeAsync(ViSession vi, const ViByte *buf, ViUInt32 count, ViJobId *jobId) {
  // The buffer is only read; the completion's context hands it back as it came.
  return start(vi, true, const_cast<ViByte *>(buf), count, jobId);
}

ViStatus terminate(ViObject vi, ViUInt16 degree, ViJobId jobId) {
  if (!isOpen(vi)) return VI_ERROR_INV_OBJECT;
  if (degree != VI_NULL) return VI_ERROR_INV_DEGREE;
  std::vector<JobPtr> dropped;
  JobPtr running;
  if (g_used.load(std::memory_order_acquire)) {
    Jobs &j = jobs();
    std::lock_guard<std::mutex> lock(j.mu);
    auto it = j.bySession.find(vi);
    if (it != j.bySession.end()) {
      SessionJobs &sj = it->second;
      for (auto q = sj.queued.begin(); q != sj.queued.end();) {
        if (jobId != VI_NULL && (*q)->id != jobId) {
          ++q;
          continue;
        }
        dropped.push_back(*q);
        q = sj.queued.erase(q);
      }
      if (sj.running && (jobId == VI_NULL || sj.running->id == jobId)) running = sj.running;
    }
  }
  if (jobId != VI_NULL && dropped.empty() && !running) return VI_ERROR_INV_JOB_ID;
  if (running) abortRunning(vi, running);
  for (const JobPtr &job : dropped) dropQueued(vi, job);
  return VI_SUCCESS;
}

void stopJobs(ViSession vi) {
  if (!g_used.load(std::memory_order_acquire)) return;
  Jobs &j = jobs();
  std::lock_guard<std::mutex> lock(j.mu);
  auto it = j.bySession.find(vi);
  if (it == j.bySession.end()) return;
  for (const JobPtr &job : it->second.queued) job->aborted = true;
  if (it->second.running) {
    it->second.running->aborted = true;
    it->second.running->stop.fire();
  }
}

}  // namespace events
}  // namespace visa
