// The program without its window, as a network-render master or slave (on a
// machine without a display, in scripts, and in the tests that run real
// processes). The worker, the passes and the network are the program's own;
// a small loop stands in for the window's message loop and timers.
//
//   candelorix --headless --network slave [--port N] [--listen ADDRESS]
//              [--share DIR] [--threads N] [--once]
//   candelorix --headless --network master --hosts HOST[:PORT],... --passes N
//              [--port N] [--share DIR] [--width W --height H] [--threads N]
//              [--gather SECONDS] MODEL
//
// Settings come from the settings store ("Network\..."), the options
// override them for this run; the password is read from the store only (set
// it with "Network Settings..."), never from the command line.
//
// A slave prints "listening on ADDRESS:PORT" once it listens and serves
// masters until it is ended (SIGINT, SIGTERM), or with --once until the
// first master whose job it took has gone. A slave without a password that listens on an address
// other machines reach says so on standard error. A master loads the model,
// sends the job, renders N passes itself, then asks its slaves for their
// samples until each has sent at least one update, but for one it gave up
// (it cannot be reached, or refused the password), or --gather seconds
// passed (60 by default); a slave that serves another master or has no
// place for it yet is tried again meanwhile. It prints
//   passes=N slave_passes=A+B+... samples=S pixel_samples=MIN..MAX seconds=T paths_per_s=P
// with S the samples in its buffer (its own and the slaves'), MIN and MAX
// the fewest and most samples of one pixel, T the time from the start of the
// render to the last merged update (to the end of its own passes when none
// came after them) and P = S / T; for each slave that sent nothing it says
// why (or how far it came) on standard error. Without hosts it renders
// alone.
//
// Exit codes: 0 a slave was ended (a signal, or --once after the master
// whose job it took left), or a master's slaves all sent samples (or it had
// none); 1 an error (bad options, a model that cannot be rendered, a network
// that cannot start or a slave that cannot listen, a render that ended
// before its passes); 3 a master rendered all its passes but a slave sent no
// samples.
#pragma once

#include <string>
#include <vector>

namespace cx {

struct TDocument;

// Runs the program headless on `doc` with the arguments after "--headless";
// returns the exit code. The render units must be started.
int RunHeadless(TDocument& doc, const std::vector<std::string>& args);

} // namespace cx
