/*
 * Turns the scene's keys into camera animation frames and supplies the date arithmetic they need.
 * Dates are day counts from 1899-12-30, with the time of day as the fraction, converted through
 * the std::chrono civil calendar. BuildAnimationFrames first fills every frame by straight
 * interpolation between neighbouring keys and stores each segment's frame count in the first key's
 * FrameCount. Unless SceneLinearPaths is set, a second pass rewrites eyes and directions from
 * NaturalSpline curves, walking the frames by those counts. AnimationClock supplies "now" when a
 * key's own date is invalid.
 */
#include "control/CameraPath.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string>

#include "control/CameraView.h"
#include "control/WindowPorts.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Triangle.h"

namespace cx {

namespace {

constexpr double MsPerDay = 86400000.0;

bool IsLeapYear(int32_t y)
{
    // 1900 is not a leap year (divisible by 100 but not 400); 2000 is.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int32_t DaysInMonth(int32_t y, int32_t m)
{
    static constexpr int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12; February gets 29 days in leap years.
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 of a proleptic Gregorian date (valid parts).
int64_t DaysFromCivil(int32_t y, int32_t m, int32_t d)
{
    using namespace std::chrono;
    // Dates before 1970 give negative counts.
    return sys_days{year{y} / month{unsigned(m)} / day{unsigned(d)}}.time_since_epoch().count();
}

// 1899-12-30 counted from 1970-01-01.
const int64_t EpochShift = DaysFromCivil(1899, 12, 30);

// Direction of a key's view angles; the w lane is of no use to the spline.
TVec3 KeyDirection(const TSkpScene& key)
{
    TVec3 d;
    DirectionFromAngles(d, key.CameraDirection);
    d.w = 0;
    return d;
}

TVec3 KeyEye(const TSkpScene& key)
{
    TVec3 e = key.CameraOrigin;
    e.w = 0;
    return e;
}

// The date-time of a key (always in 2014, at whole minutes).
bool KeyDateTime(const TSkpScene& key, double& value)
{
    TDateTimeParts p;
    p.Year = SunYear;
    p.Month = key.Month;
    p.Day = key.Day;
    p.Hour = key.Hour;
    p.Minute = key.Minute;
    // False when the key's month, day, hour or minute is out of range.
    return TryEncodeDateTime(p, value);
}

} // namespace

// A replaceable function pointer, so a fixed "now" can stand in for the system clock.
TLocalNowFn AnimationClock = &SystemLocalNow;

int32_t ClampFramesPerSec(int32_t fps)
{
    return std::clamp(fps, MinFramesPerSec, MaxFramesPerSec);
}

TDateTimeParts SystemLocalNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    TDateTimeParts p;
    p.Year = local.tm_year + 1900;
    p.Month = local.tm_mon + 1;
    p.Day = local.tm_mday;
    p.Hour = local.tm_hour;
    p.Minute = local.tm_min;
    // tm_sec can be 60 during a leap second; it is held at 59 so TryEncodeDateTime accepts it.
    p.Second = std::min(local.tm_sec, 59);
    p.Millisecond =
        int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    return p;
}

bool TryEncodeDateTime(const TDateTimeParts& p, double& value)
{
    // Every part is range-checked, including 29 February in a non-leap year; nothing is written on
    // failure.
    if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
        p.Day > DaysInMonth(p.Year, p.Month) || p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 ||
        p.Second < 0 || p.Second > 59 || p.Millisecond < 0 || p.Millisecond > 999)
        return false;
    const int64_t days = DaysFromCivil(p.Year, p.Month, p.Day) - EpochShift;
    const double ms = ((double(p.Hour) * 60 + p.Minute) * 60 + p.Second) * 1000.0 + p.Millisecond;
    // Example: 1899-12-31 12:00 gives 1 day plus 43200000 ms, which is 1.5.
    value = double(days) + ms / MsPerDay;
    return true;
}

TDateTimeParts DecodeDateTime(double value)
{
    using namespace std::chrono;
    TDateTimeParts p;
    // Non-finite values, or values beyond ±3e6 days, give default-constructed parts.
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return p;
    const int64_t total = int64_t(std::llround(value * MsPerDay));
    const int64_t msPerDay = int64_t(MsPerDay);
    int64_t days = total / msPerDay;
    int64_t ms = total % msPerDay;
    // C++ division truncates toward zero, so a negative remainder borrows a day. For example,
    // −0.25 gives −21600000 ms, which becomes day −1 at 18:00, that is 1899-12-29 18:00.
    if (ms < 0) {
        ms += msPerDay;
        --days;
    }
    const year_month_day ymd{sys_days{sys_days::duration{days + EpochShift}}};
    p.Year = int32_t(ymd.year());
    p.Month = int32_t(unsigned(ymd.month()));
    p.Day = int32_t(unsigned(ymd.day()));
    p.Hour = int32_t(ms / 3600000);
    p.Minute = int32_t(ms / 60000 % 60);
    p.Second = int32_t(ms / 1000 % 60);
    p.Millisecond = int32_t(ms % 1000);
    return p;
}

// Natural cubic spline through points 0..n. The tridiagonal system for the derivatives is solved
// by forward elimination (gamma, delta) and back substitution (deriv). With n below 1, or fewer
// than n+1 points, the result is empty.
TVec4Vec3Array NaturalSpline(int32_t n, const TVec3Array& points)
{
    TVec4Vec3Array segments;
    if (n < 1 || points.size() < size_t(n) + 1) return segments;
    const size_t m = size_t(n);
    std::vector<float> gamma(m + 1);
    TVec3Array delta(m + 1), deriv(m + 1);
    auto p = [&](size_t i) {
        TVec3 v = points[i];
        v.w = 0;
        return v;
    };
    // The end rows carry diagonal 2 and the inner rows 4, which is the natural end condition of
    // zero second derivative.
    gamma[0] = 0.5f;
    for (size_t i = 1; i < m; ++i)
        gamma[i] = 1.0f / (4.0f - gamma[i - 1]);
    gamma[m] = 1.0f / (2.0f - gamma[m - 1]);
    delta[0] = (p(1) - p(0)) * 3.0f * gamma[0];
    for (size_t i = 1; i < m; ++i)
        delta[i] = ((p(i + 1) - p(i - 1)) * 3.0f - delta[i - 1]) * gamma[i];
    delta[m] = ((p(m) - p(m - 1)) * 3.0f - delta[m - 1]) * gamma[m];
    deriv[m] = delta[m];
    // Runs i from m−1 down to 0.
    for (size_t i = m; i-- > 0;)
        deriv[i] = delta[i] - deriv[i + 1] * gamma[i];
    segments.resize(m);
    for (size_t i = 0; i < m; ++i) {
        TVec4Vec3& s = segments[i];
        s.a = p(i);
        s.b = deriv[i];
        s.c = (p(i + 1) - p(i)) * 3.0f - deriv[i] * 2.0f - deriv[i + 1];
        // Each segment is a + b·t + c·t² + d·t³, which passes through p(i) at t 0 and p(i+1) at t
        // 1 with slopes deriv[i] and deriv[i+1].
        s.d = (p(i) - p(i + 1)) * 2.0f + deriv[i] + deriv[i + 1];
    }
    return segments;
}

void BuildAnimationFrames(TDocument& doc)
{
    TScene& scene = doc.Scene;
    doc.State.AnimFrameCount = 0;
    int32_t count = 0;
    // Capping the keys at MaxAnimFrames keeps keys−1 a usable divisor below.
    const int32_t keys = int32_t(std::min<size_t>(scene.Scenes.size(), size_t(MaxAnimFrames)));
    if (keys >= 2) {
        // One segment's frames, in single precision as the settings are
        // (20 fps x 0.7 s gives 14 frames, not 13).
        const float perSegment =
            float(ClampFramesPerSec(doc.Settings.FramesPerSec)) * scene.SceneTransitionTime / float(keys - 1);
        int32_t frames = std::isfinite(perSegment) ? TruncToInt(perSegment) : 0;
        // NaN or infinite transition times give no frames, and the clamp keeps the total within
        // MaxAnimFrames.
        frames = std::clamp(frames, 0, MaxAnimFrames / (keys - 1));
        if (frames > 0) {
            doc.AnimFrames.clear();
            doc.AnimFrames.reserve(size_t(frames) * size_t(keys - 1) + 1);
        }
        // Linear pass: every frame's values, straight between the keys.
        for (int32_t s = 0; frames > 0 && s + 1 < keys; ++s) {
            TSkpScene& k1 = scene.Scenes[size_t(s)];
            const TSkpScene& k2 = scene.Scenes[size_t(s) + 1];
            const TVec3 d1 = KeyDirection(k1), d2 = KeyDirection(k2);
            const TVec3 e1 = KeyEye(k1), e2 = KeyEye(k2);
            const bool dated = k1.SunOn && k2.SunOn;
            double t0 = 0, t1 = 0, step = 0;
            if (dated) {
                // t0 is the first key's date, else the clock's now, else 0. If the second key's
                // date fails, t1 equals t0 and the date does not change.
                if (!KeyDateTime(k1, t0) && !TryEncodeDateTime(AnimationClock(), t0)) t0 = 0;
                if (!KeyDateTime(k2, t1)) t1 = t0;
                // Frame w gets t0 + (w−1)·step, so the first frame carries the first key's date
                // and the last stops one step short of the second key's.
                step = (t1 - t0) / double(frames);
            }
            // FrameCount is what the spline pass walks. For example, with three keys and 10
            // frames: segment 0 pushes 10 frames with count 10, and segment 1 (the last) pushes 10
            // with count 9, so the spline rewrites 19 of 20 frames. With four keys the inner
            // segment pushes 9.
            k1.FrameCount = s > 0 ? frames - 1 : frames;
            for (int32_t w = 1; w <= frames; ++w) {
                // an inner segment ends where the next one starts
                if (w == frames && s > 0 && s < keys - 2) continue;
                const float t = float(w) / float(frames);
                TSkpScene f;
                // When a delay is set, the second-to-last frame of every segment but the last is
                // marked, and the player pauses there.
                f.HoldFrame = scene.SceneDelayTime > 0.0001f && w == frames - 1 && s < keys - 2;
                f.SceneNumber = s;
                TVec3 dir;
                SlerpDirection(dir, t, d1, d2);
                dir = Normalize(dir);
                AnglesFromDirection(f.CameraDirection, dir);
                f.CameraOrigin = e1 * (1.0f - t) + e2 * t;
                f.FOV = t * k2.FOV + (1.0f - t) * k1.FOV;
                f.AutoHideLevel = k1.AutoHideLevel;
                f.SectionCuts = k1.SectionCuts;
                f.SunOn = dated;
                if (dated) {
                    const TDateTimeParts when = DecodeDateTime(t0 + double(w - 1) * step);
                    f.Year = uint16_t(when.Year);
                    f.Month = uint16_t(when.Month);
                    f.Day = uint16_t(when.Day);
                    f.Hour = uint16_t(when.Hour);
                    f.Minute = uint16_t(when.Minute);
                    f.Second = uint16_t(when.Second);
                    f.DST = k1.DST;
                    f.Zone = k1.Zone;
                    f.Latitude = k1.Latitude;
                    f.Longitude = k1.Longitude;
                }
                doc.AnimFrames.push_back(std::move(f));
                ++count;
            }
        }
        // Spline pass: eyes and directions on curves through the keys, the
        // eye pushed forward along its view in the middle of a segment. The
        // last segment has one frame fewer here, so with three keys or more
        // the very last frame keeps its straight-line values (the last key).
        if (frames > 0 && !scene.SceneLinearPaths) {
            TVec3Array eyes, dirs;
            for (int32_t s = 0; s < keys; ++s) {
                eyes.push_back(KeyEye(scene.Scenes[size_t(s)]));
                dirs.push_back(KeyDirection(scene.Scenes[size_t(s)]));
            }
            // keys−1 segments through keys points, one segment per key pair.
            const TVec4Vec3Array path = NaturalSpline(keys - 1, eyes);
            const TVec4Vec3Array look = NaturalSpline(keys - 1, dirs);
            size_t i = 0;
            for (int32_t s = 0; s + 1 < keys; ++s) {
                const int32_t n = scene.Scenes[size_t(s)].FrameCount;
                // i follows the frames in the same order the linear pass pushed them; the size
                // check bounds it.
                for (int32_t e = 1; e <= n && i < doc.AnimFrames.size(); ++e, ++i) {
                    const float t = float(e) / float(n);
                    TVec3 position, dir;
                    CubicVec3(path[size_t(s)], position, t);
                    CubicVec3(look[size_t(s)], dir, t);
                    position.w = dir.w = 0;
                    dir = Normalize(dir);
                    // arc is sin of (e−1)/n of a half turn: 0 at a segment's first frame and 1
                    // midway. With n 10 and e 6 it is sin 90° = 1, so the push equals ArcMult.
                    const double arc = std::sin(double(e - 1) * 180.0 / double(n) * DegToRadFactor);
                    const float push = float(double(scene.ArcMult) * arc * arc);
                    doc.AnimFrames[i].CameraOrigin = position + dir * push;
                    doc.AnimFrames[i].CameraOrigin.w = 0;
                    AnglesFromDirection(doc.AnimFrames[i].CameraDirection, dir);
                }
            }
        }
    }
    // Drops anything beyond the frames just built; with zero frames this empties the old path too.
    doc.AnimFrames.resize(size_t(count));
    doc.State.AnimFrameCount = count;
    MainWindow().SetStatusPanels({std::to_string(count) + " frames"}, 3);
}

} // namespace cx
