// The cameras a user went through in the open model, to step back and
// forward through them.
#pragma once

#include <cstdint>
#include <vector>

#include "maths/XKTVectors.h"

namespace cx {

// A camera: eye position and view angles (degrees: pitch, yaw, roll).
struct TCameraPose
{
    TVec3 Origin{};
    TVec3 Angles{};
};

// The camera history: up to 2,049 cameras, the one shown (Index) and the
// last valid one (Top); both -1 while empty.
class TCameraHistory
{
  public:
    static constexpr int32_t Capacity = 2049;

    // Appends the camera after the one shown, dropping the forward entries.
    // Nothing when the history is full (no entry is shifted out) or when the
    // camera equals the entry shown within 1e-4 in each of its six values
    // (every jump pushes the camera it leaves and the one it reaches, and
    // the one it leaves is most often stored already). Returns whether it
    // pushed.
    bool Push(const TCameraPose& camera);
    // One step back or forward; false (and nothing changes) at either end.
    bool Back(TCameraPose& camera);
    bool Forward(TCameraPose& camera);
    bool CanBack() const { return index_ > 0; }
    bool CanForward() const { return index_ >= 0 && index_ < top_; }
    void Clear();
    int32_t Index() const { return index_; }
    int32_t Top() const { return top_; }
    const TCameraPose& Entry(int32_t i) const { return entries_[size_t(i)]; }

  private:
    std::vector<TCameraPose> entries_ = std::vector<TCameraPose>(size_t(Capacity));
    int32_t index_ = -1;
    int32_t top_ = -1;
};

} // namespace cx
