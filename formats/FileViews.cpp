/*
 * Collects the saved views that a file gives one line at a time, and later builds scenes from
 * them. Read splits a line's key into a view number and a part, and parses the value by that
 * part's rule. The shadow part goes through TakeShadow. Read then stores the value in the view for
 * that number, keeping only the first value of each part. For the model-file frame, Read turns the
 * eye into the scene's axes and turns the direction into view angles. Make walks the views in
 * rising number, starts each one from the captured current view, lays the file's parts over it,
 * and reports skipped numbers in gaps for ViewGapsText.
 */
#include "formats/FileViews.h"

#include "formats/ModelReader.h"
#include "scene/SettingsTable.h"
#include "scene/SunState.h"
#include "text/AsciiText.h"
#include "text/Decimal.h"

namespace cx {

namespace {

// A view's "Shadow" value: every labelled part by the rule of the setting it
// is ("mt" as "Month"); none, with the why of every part refused, when a
// part is missing or refused.
std::optional<TSkpScene> TakeShadow(std::string_view text, std::string& why)
{
    // A failed split returns at once with the split's own why; otherwise each split part is
    // paired, in order, with the matching row of ShadowParts() through i.
    const std::optional<std::vector<std::string_view>> parts = SplitShadowValue(text, why);
    if (!parts) return std::nullopt;
    TSkpScene s;
    std::string refused;
    size_t i = 0;
    for (const TShadowPart& part : ShadowParts()) {
        // Every part is tried even after a refusal, so the message can name all the refused parts
        // together, joined by "; ".
        std::string partWhy;
        if (const std::optional<TSettingValue> v = TakeShadowPart(part, (*parts)[i++], partWhy))
            SetShadowPart(s, part, *v);
        else
            refused += (refused.empty() ? "" : "; ") + partWhy;
    }
    if (refused.empty()) return s;
    // The joined reasons replace why only when some part was refused; otherwise the whole scene is
    // returned.
    why = refused;
    return std::nullopt;
}

} // namespace

std::string TFileViews::Read(std::string_view key, std::string_view value, const std::string& line)
{
    std::string why;
    const std::optional<TViewKey> viewKey = TakeViewKey(key, why);
    if (!viewKey) return why;
    const int32_t n = viewKey->number;
    const TViewPartRow& row = *viewKey->part;
    std::optional<TSettingValue> v;
    std::optional<TSkpScene> shadow;
    if (row.part == "shadow") {
        shadow = TakeShadow(value, why);
        if (!shadow) return why;
    } else {
        v = TakeViewPartValue(row, value, why);
        if (!v) return why;
    }
    // The test comes before operator[] because views_[n] inserts a default view, which would hide
    // that this is the view's first line.
    const bool isNew = !views_.contains(n);
    TView& view = views_[n];
    if (isNew) {
        view.clearsSun = row.clearsSunOfNew;
        view.firstLine = QuotedStart(TrimControls(line));
    }
    bool repeated = false;
    // A field that already has a value keeps it and the line is reported as repeated, so the first
    // line of a part wins.
    auto once = [&](auto& field, auto taken) {
        if (field)
            repeated = true;
        else
            field = taken;
    };
    const bool modelFile = frame_ == TViewFrame::ModelFile;
    if (row.part == "name") once(view.name, std::get<std::string>(*v));
    if (row.part == "camera eye") {
        const TVec3 p = std::get<TVec3>(*v);
        // In the model file z is up, so for example an eye of (1, 2, 3) is stored as (1, 3, -2).
        once(view.eye, modelFile ? TVec3{p.x, p.z, -p.y, 0} : p);
    }
    if (row.part == "camera dir") {
        const TVec3 d = std::get<TVec3>(*v);
        once(view.dir, modelFile ? ViewAnglesOfDirection(d.x, d.y, d.z) : d);
    }
    if (row.part == "camera fov") once(view.fov, float(SettingNumber(*v)));
    if (row.part == "camera xray") once(view.xray, std::get<int32_t>(*v));
    if (row.part == "camera usesectioncuts") once(view.sectionCuts, std::get<bool>(*v));
    if (row.part == "shadow") {
        // the host's export writes its own year: only a settings file's is told
        if (!view.shadow && frame_ == TViewFrame::Settings &&
            (shadow->Year != SunYear || shadow->Second != 0))
            replaced_.push_back(QuotedStart(TrimControls(line)) + " (a view's sun is placed in " +
                                std::to_string(SunYear) + ", on the minute)");
        once(view.shadow, *shadow);
    }
    if (repeated) return "view " + std::to_string(n) + " has its " + std::string(row.part) + " already";
    return std::string();
}

std::vector<TSkpScene> TFileViews::Make(const std::function<void(TSkpScene&)>& capture,
                                        std::vector<std::string>& gaps) const
{
    std::vector<TSkpScene> out;
    // This is the next number that would follow without a gap. For views 1, 2, 5, at 5 expected is
    // 3, so the gap line says "no view 3 to 4: kept as view 3".
    int32_t expected = 1;
    for (const auto& [n, view] : views_) {
        if (n != expected)
            gaps.push_back(view.firstLine + " (the file has no view " + std::to_string(expected) +
                           (n - expected > 1 ? " to " + std::to_string(n - 1) : std::string()) +
                           ": kept as view " + std::to_string(out.size() + 1) + ")");
        expected = n + 1;
        TSkpScene& s = out.emplace_back();
        // Capture runs first so the file's parts override the current view; clearsSun is applied
        // before the shadow, which turns the sun back on.
        capture(s);
        if (view.clearsSun) s.SunOn = false;
        if (view.name) s.Name = *view.name;
        if (view.eye) s.CameraOrigin = *view.eye;
        if (view.dir) s.CameraDirection = *view.dir;
        if (view.fov) s.FOV = *view.fov;
        if (view.xray) s.AutoHideLevel = *view.xray;
        if (view.sectionCuts) s.SectionCuts = *view.sectionCuts;
        if (view.shadow) {
            const TSkpScene& d = *view.shadow;
            // the sun's positions of one year serve all; a view's sun stands on the minute
            s.Year = SunYear;
            s.Second = 0;
            s.Month = d.Month;
            s.Day = d.Day;
            s.Hour = d.Hour;
            s.Minute = d.Minute;
            s.DST = d.DST;
            s.Zone = d.Zone;
            s.Latitude = d.Latitude;
            s.Longitude = d.Longitude;
            s.SunOn = true;
        }
    }
    return out;
}

std::string ViewGapsText(const std::string& source, const std::vector<std::string>& gaps)
{
    // With no gaps the result is empty, so callers can skip the message; the gap lines are joined
    // with CRLF.
    if (gaps.empty()) return std::string();
    std::string text = "These views of " + source + " are numbered with gaps; they keep their order:";
    for (const std::string& line : gaps)
        text += "\r\n" + line;
    return text;
}

} // namespace cx
