// The master of network rendering: one connection to each enabled slave.
// It proves that it knows the password, makes the slave prove it in turn,
// sends the job, asks for updates and adds the samples of each update it
// asked for to its own render. A slave that serves another master, has no
// place for it yet or does not come to the job in time is tried again while
// the network runs; one that cannot be reached, refuses the password or
// fails to prove it is given up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cx {

struct TDocument;

// Connects to the slaves of NetHosts with the job of NetSharedModel (which
// must lie in the shared folder), the samples they send added to `doc`'s
// render. False, with nothing started, when the job folder cannot be used
// (told, and given in `why`).
bool StartMaster(TDocument& doc, std::string* why = nullptr);
// Ends every connection and waits for the network thread (nothing when no
// master runs).
void StopMaster();

// Master: asks every connected slave for its samples (NetPendingUpdates
// counts the answers due). Any thread.
void RequestSlaveUpdates();

// A slave's "NewSamples:" count added to NetworkSamples: a decimal number of
// at least 0; false, with nothing added, for anything else. The total stops
// at the largest it can hold.
bool AddReportedSamples(std::string_view count);

// A master's view of its slaves (windows, headless runs, tests).
struct TSlaveLink
{
    std::string Host;
    uint16_t Port = 0;
    bool Connected = false;
    bool Ready = false;    // authenticated and sent the job
    bool GivenUp = false;  // unreachable, or refused the password: not tried again
    int32_t Updates = 0;   // updates merged
    int32_t Refused = 0;   // updates refused (asked for or not)
    int64_t Passes = 0;    // passes merged
    std::string LastEvent; // the last thing worth saying
    // How far the current attempt came while it has not come to the job
    // ("" when it did, or none runs), as the master says when it gives up.
    std::string Progress;
};
std::vector<TSlaveLink> SlaveLinks();

} // namespace cx
