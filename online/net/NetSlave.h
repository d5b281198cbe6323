// The slave of network rendering: it listens for a master and serves one at
// a time. With a password, a peer proves it before it may hold the master
// slot, and proves the slave in turn; unproven peers have a short time to do
// so and wait for a place in the order they came. The master's job becomes
// worker tasks, and its update requests files of the job folder.
#pragma once

#include <cstdint>
#include <string>

namespace cx {

struct TDocument;

// Listens on SlaveListenAddress() and NetPort; the masters' jobs are
// rendered in `doc`. False, with nothing started, when it cannot listen
// (reported, and given in `why`).
bool StartSlave(TDocument& doc, std::string* why = nullptr);
// Ends the connections and waits for the network thread (nothing when no
// slave runs).
void StopSlave();

// The address a slave listens on: NetListenAddress, else the loopback
// address without a password and every address with one.
std::string SlaveListenAddress();
// The port a slave listens on once listening (0 before and after).
int32_t SlaveListenPort();
// Whether a master is connected to this slave, and how many masters it took
// a job from (a peer that only passed the proof, or sent nothing it took,
// is none).
bool SlaveHasMaster();
// Refuses the master's job being loaded: it ends, and the master is told
// ("JobRefused:" and why); nothing when no master is connected. Any thread.
void TellMasterJobRefused(const std::string& why);
// The render size the job taken last named in its sealed line; false when
// no job was taken. Main thread.
bool TakenJobSize(int32_t& width, int32_t& height);
// Why the worker's tasks of the job taken last failed, as they said: the
// reason the master is told when nothing of the job renders. Main thread.
void TellJobFailure(const std::string& why);
int32_t SlaveMastersServed();

} // namespace cx
