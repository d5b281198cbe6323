// Network rendering: several renderers work on one render. The master copies
// the job (model, material library, textures, pictures and the model
// settings) into a shared folder every machine reaches, connects over TCP to
// each enabled slave, proves that it knows the shared password, and tells the
// slave which model of the shared folder to render and how. While the slaves
// render, the master asks them for updates; a slave writes the samples it
// gathered since its last update into a file of the job folder and names it,
// and the master adds them to its own render.
//
// Protocol lines (CR LF each):
//   slave -> master: "Busy" (serves another master), "TooManyPeers" (no
//                    place to prove the password), "PswdReq:" + challenge,
//                    "WrongPassword", "Ready", "Pswd:" + answer, "Update:" +
//                    file + its length and digest, "JobRefused:" + why,
//                    ("NewSamples:" + n, taken, not sent)
//   master -> slave: "Pswd:" + answer, "PswdReq:" + challenge, the job:
//                    "JobSize:" + size and "JobFile:" + file + its length and
//                    digest for each file of the job folder, then "Render:" /
//                    "RestartRender:" / "ResumeRender:" /
//                    "RestartRenderRegenGrass:" + model; "RequestUpdate",
//                    "UpdateRefused:" + why
// With a password both sides prove it: the master answers the slave's
// challenge, the slave says "Ready", and the master sends the job only once
// the slave answered the master's own challenge; it takes updates only from
// such a slave. Every line after that is sealed with the session's key
// (NetProtocol.h), so nothing between the two can speak for either. A slave
// gives its one master slot only to a peer that proved the password;
// unproven peers have a short time to do so, and wait for a place in the
// order they came while many prove it at once. The peer that holds the slot
// has as long again to say what to do, or it is dropped.
// Paths on the wire are relative to the shared folder, so machines may mount
// it in different places; a slave takes only paths inside its own shared
// folder, a master only update files of the current job from a slave it
// asked; and each file only with the bytes its line names (SharedFiles.h).
#pragma once

#include "control/RenderData.h"
#include "control/Worker.h"
#include "online/net/NetMaster.h"
#include "online/net/NetSettings.h"
#include "online/net/NetSlave.h"
#include "runstate/RunState.h"

namespace cx {

struct TDocument;

// ---------------------------------------------------------------- start and stop

// Updates asked of the slaves and not yet merged: NetPendingUpdates
// (control/RenderData.h), which the autosave waits for.

// The worker's start step for the document it renders: by NetworkMode,
// prepares the job folder and connects to the slaves (master), or listens
// for a master (slave). True at once when a network already runs; false
// when the job folder cannot be prepared or the slave cannot listen, and
// `why` says which. While a network runs, nothing in the shared folder is
// read through a link (store/NoFollowFolder.h).
bool StartNetwork(TDocument& doc, std::string* why = nullptr);
// Ends every connection and waits for the network thread. A slave keeps its
// role (NetworkState stays 2) as the program keeps serving; StopNetwork(true)
// ends it too (new settings).
void StopNetwork(bool evenSlave = false);

// Puts the network steps into the worker (start, update requests, the
// master's autosave), each for the document the worker runs its task for,
// and loads the settings. Once at program start.
void InstallNetworkRendering();

// The "Render" action on a configured master: (re)starts the network job
// and renders when the job must change (no network yet, a new model, new
// settings), and returns true; false when the plain render action applies.
// Main thread.
bool NetworkRenderAction(TDocument& doc);

// Back to the start values, every connection ended (tests).
void ResetNetworkState();

} // namespace cx
