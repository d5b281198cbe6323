// The saved views a file gives line by line ("Scene N part = value"), read
// the same way from the model settings file and from the model file's
// settings comments: each value by its part's rule (scene/SettingsTable.h),
// each part of a view once (a later line of it is refused), the views kept
// in the order of their numbers when they are made, and nothing invented
// for a number the file skips (the gap is told).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maths/XKTVectors.h"
#include "scene/Triangle.h"

namespace cx {

// How a file writes a view's camera.
enum class TViewFrame : uint8_t {
    Settings, // the eye as held, the view's angles
    ModelFile // z up: the eye (x, y, z) is the scene's (x, z, -y), the view a direction
};

class TFileViews
{
  public:
    explicit TFileViews(TViewFrame frame) : frame_(frame) {}

    // One line: its key ("scene 2 camera eye", any letter case and blanks),
    // its value and the line as messages quote it. Empty when it was taken,
    // else why it was refused.
    std::string Read(std::string_view key, std::string_view value, const std::string& line);
    bool Empty() const { return views_.empty(); }
    // The lines of a settings file whose view's sun is placed otherwise than
    // they say (in the sun's year, on the minute), each with why.
    const std::vector<std::string>& Replaced() const { return replaced_; }
    // The views in the order of their numbers, each made by `capture` (the
    // current view) and then given the parts the file has; a number the
    // file skips is said in `gaps`, one line each, with where the view after
    // it is kept.
    std::vector<TSkpScene> Make(const std::function<void(TSkpScene&)>& capture,
                                std::vector<std::string>& gaps) const;

  private:
    struct TView
    {
        std::optional<std::string> name;
        std::optional<TVec3> eye, dir;
        std::optional<float> fov;
        std::optional<int32_t> xray;
        std::optional<bool> sectionCuts;
        std::optional<TSkpScene> shadow; // its date, time and place
        bool clearsSun = false;          // its first line leaves it without a sun of its own
        std::string firstLine;           // as messages quote it
    };
    TViewFrame frame_;
    std::map<int32_t, TView> views_;
    std::vector<std::string> replaced_;
};

// The views' gaps as one message about `source`; empty for none.
std::string ViewGapsText(const std::string& source, const std::vector<std::string>& gaps);

} // namespace cx
