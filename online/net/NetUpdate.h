// A slave's render update on the master: read, checked whole, and added to
// the master's render buffers, so that no slave's samples are lost.
//
// Layout (written by the slave, little-endian): passes since the previous
// update (int32: the most samples a pixel of it holds), N (int32), then N
// pixels of four singles (the sum) and an int32 (the sample count); in
// photon-trace mode the pixels carry no count (each has a sample of every
// pass) and the photon pass total (8 bytes) follows them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "maths/XKTVectors.h"
#include "online/net/NetProtocol.h"

namespace cx {

struct TDocument;

// An update that cannot be used; the text says why.
class ERenderUpdateError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

struct TRenderUpdate
{
    int32_t Passes = 0;
    std::vector<TVec4> Sums;
    std::vector<int32_t> Counts; // empty in photon-trace mode
    int64_t PhotonPassTotal = 0;
};

// The largest update taken: 64 mega-pixels.
inline constexpr int64_t MaxUpdatePixels = int64_t(1) << 26;

// Any pixel count up to MaxUpdatePixels (for bytes already in memory).
inline constexpr int64_t AnyUpdatePixels = -1;

// Reads and checks an update in memory (its pixel count against
// `jobPixels`, the job's render size, before anything else; its length; per
// pixel no more samples than its passes, and a sum those samples can make
// (render/FilmLimits.h); a pass count that its sample counts carry); throws
// ERenderUpdateError. `photonTraceMode`: the master's mode, which the job's
// settings gave the slave too.
TRenderUpdate DecodeRenderUpdate(std::span<const uint8_t> bytes, bool photonTraceMode,
                                 int64_t jobPixels = AnyUpdatePixels);
// The same of a slave's update file in the shared folder, which its line
// sealed: nothing is read unless the seal names the length of an update of
// `jobPixels` pixels, and nothing read is looked at before the file's bytes
// are the sealed ones (SharedFiles.h); it is read a block at a time (an
// update may be hundreds of megabytes). A file that cannot be read, or is
// not as sealed, throws too.
TRenderUpdate ReadRenderUpdate(const std::string& fileName, const TFileSeal& seal, bool photonTraceMode,
                               int64_t jobPixels);

// Adds the update's sums and counts to the render buffers, pixel by pixel,
// and develops the merged picture. Nothing changes (false, `why` says what
// is wrong) when the update is of another size than the buffers, would
// overflow a pixel's count or would make a sum infinite. The passes must not
// run meanwhile (main thread, passes held).
bool MergeRenderUpdate(TDocument& doc, const TRenderUpdate& update, std::string* why = nullptr);

// The slave's side: the samples gathered since the last update, in the
// layout above (with photon tracing's pass total as the buffers carry it).
// The passes must not run meanwhile.
std::vector<uint8_t> EncodeSlaveUpdate(const TDocument& doc);
// Writes the update to `fileName` (replacing it) under RenderBufferLock and,
// once it is written, clears what it holds and starts the pass count again
// from 0: the seal of what it wrote. Nothing, with nothing cleared, while a
// stop or abort is requested or when the file cannot be written, so no
// samples are lost. Main thread, the passes held (between two passes).
std::optional<TFileSeal> SaveSlaveUpdate(TDocument& doc, const std::string& fileName);

// Develops every pixel of the buffers into DisplayImage (its size must be
// the render size; nothing otherwise). The passes must not run meanwhile.
void DevelopWholePicture(TDocument& doc);

} // namespace cx
