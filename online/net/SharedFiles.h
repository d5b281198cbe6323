// The door of the shared folder: every file the master or a slave makes,
// replaces, reads or removes there goes through these, and nothing else of
// the network reaches that folder (a check of the built library holds it
// so). Every machine writes the shared folder, so
//   - no link there is followed: reached from the shared folder (as given
//     or resolved), every folder below it is opened without following a
//     link, and a name that is a link, or anything but a plain file, is
//     refused with the reason;
//   - no byte read there is taken on trust: each file that crosses it (the
//     job's model, library, settings and pictures, each render update) is
//     bound to the session by its seal (length and SHA-256, NetProtocol.h),
//     which its writer makes of the bytes it wrote and sends in a line of
//     the session; its reader reads it through the one descriptor it opened
//     and takes it only when the bytes are the sealed ones. A file changed
//     after it was sealed is refused, and the reason says so.
// A path outside the shared folder is reached from its own folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "online/net/NetProtocol.h"

namespace cx {

// ---------------------------------------------------------------- the master's job files

// Copies source to dest unless dest holds the source's bytes already (the
// same size and date, and the same digest); a copy sets NetRenderKind to 0
// (render from scratch), creates dest's folder and keeps the source's date;
// it is saved as every file is (under a staging name, through the file
// seam). What a peer put at dest's name or a folder's on the way in place of
// the master's own (a link, a pipe, an empty folder) is removed, never what
// it leads to, and told. Up to 3 attempts, 1 s apart (a name that stays
// refused ends it at once). True when the copy exists, `seal` (when given)
// the seal of the source's bytes as copied; else `why` says why.
bool CopySharedFile(const std::string& source, const std::string& dest, std::string* why = nullptr,
                    TFileSeal* seal = nullptr);
// Writes the text to the job's file `path` when the file holds anything else
// (a slave may be reading it), whole under a staging name, with planted
// names cleared as for a copy. Empty, or why; `seal` gets the text's.
std::string WriteJobText(const std::string& path, std::string_view text, TFileSeal& seal);

// ---------------------------------------------------------------- render updates

// A new render update file in `jobFolder` ("$" + six letters or digits +
// ".tmp", made exclusively, mode 0600): its path, or empty and `why`.
std::string CreateUpdateFile(const std::string& jobFolder, std::string& why);
// Replaces the plain file `path` with `bytes` (under a staging name,
// renamed over it when whole). Empty, or why; `seal` gets the bytes'.
std::string WriteUpdateFile(const std::string& path, std::span<const uint8_t> bytes, TFileSeal& seal);
// Removes the plain file `path`. Empty (also when it is not there), or why.
std::string RemoveSharedFile(const std::string& path);

// ---------------------------------------------------------------- sealed files read

// Reads the plain file `path` through one descriptor, a block at a time,
// handing each to `take`, and checks that what it read is `seal`'s bytes:
// its length (before anything is read) and its digest. Empty when they are;
// else why (the file is not there or is refused, or changed after it was
// sealed). `take` sees the bytes before the check ends: what it makes of
// them is used only once this returns empty. `take` returns empty to go on,
// else why it stopped (returned as is).
std::string ReadSealedFile(const std::string& path, const TFileSeal& seal,
                           const std::function<std::string(const uint8_t* data, size_t size)>& take);
// Copies the sealed file `path` to `copy`, a path of the process's own
// (outside the shared folder), as ReadSealedFile reads it: `copy` is made
// (mode 0600, its folders 0700) or replaced only when the bytes are the
// sealed ones, so the program reads the job's bytes from there and never
// again from the shared folder. `cancelled` (when given) stops it. Empty,
// or why.
std::string FetchSealedFile(const std::string& path, const TFileSeal& seal, const std::string& copy,
                            const std::atomic<bool>* cancelled = nullptr);

// Makes `to` the process's own copy of `from`, a copy FetchSealedFile made
// (a second name of it where the file system allows one, else its bytes):
// the job's files where the worker reads them. False, with errno, when it
// cannot.
bool PlaceCopy(const std::string& from, const std::string& to);

// ---------------------------------------------------------------- paths a peer names

// Paths on the wire, as a peer gives them (relative to the shared folder),
// taken as written below it: no link in the shared folder is followed, on
// the way or at the name.
// The model a master's job line names ("Render:" and the others): inside
// the slave's shared folder `shareRoot`, a plain file with a model's
// extension (".cmz", ".obj"); nothing (and `why`) otherwise.
std::optional<std::string> JobModelInShare(const std::string& shareRoot, std::string_view path,
                                           std::string* why = nullptr);
// The update file a slave's "Update:" line names: directly in the job
// folder `jobFolder` (below shareRoot as written), named as a slave names
// them ("$", six letters or digits, ".tmp") and a plain file; nothing
// otherwise.
std::optional<std::string> UpdateFileInJob(const std::string& shareRoot, const std::string& jobFolder,
                                           std::string_view file);

} // namespace cx
