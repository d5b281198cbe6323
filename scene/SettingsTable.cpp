/*
 * Holds the table of settings rows and the rules that read, check and write their values.
 * MakeSettingRows builds each row once with a chained maker: a key, a type, a range, optional
 * slider, caption and unit data, and get and set functions that reach a field in one part of a
 * TSettingsDocument. Text from a file or from the user goes through TakeSettingValue, which parses
 * it by the row's type and then calls SettingValueInRange; a refusal leaves the reason in `why`.
 * SettingLine writes a value back as text that reads back to the same held value. Saved-view
 * parts, the shadow value of a view and material rows reuse the same parsing and range rules.
 */
#include "scene/SettingsTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/Grass.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "scene/Scene.h"
#include "scene/SunState.h"
#include "scene/Triangle.h"
#include "text/AsciiText.h"
#include "text/Decimal.h"
#include "text/ValueText.h"

namespace cx {

namespace {

// The widest finite single. It is the default bound of Number and Point rows and the "any" bound
// of material rows.
constexpr double kFloatMax = std::numeric_limits<float>::max();
// Whole and Enumeration rows start with the full int32_t range until Range or Names narrows it.
constexpr double kWholeMin = std::numeric_limits<int32_t>::min();
constexpr double kWholeMax = std::numeric_limits<int32_t>::max();

// ---------------------------------------------------------------- values of fields

template <class T> struct TUnwrap
{
    using Type = T;
    // A plain field is read and written directly; the atomic specialisation below does the same
    // through load and store.
    static T Load(const T& v) { return v; }
    static void Store(T& to, const T& v) { to = v; }
};
template <class T> struct TUnwrap<std::atomic<T>>
{
    using Type = T;
    // Atomic fields, such as the model unit, are read with load and written with store, so the
    // table never takes a plain reference to the value inside.
    static T Load(const std::atomic<T>& v) { return v.load(); }
    static void Store(std::atomic<T>& to, const T& v) { to.store(v); }
};

template <class T> TSettingValue ToValue(const T& v)
{
    // The order of the tests matters: bool is integral and must be caught first, or a truth value
    // would be stored as int32_t. Any type that is not bool, integral, enum, floating point or
    // TVec3 is turned into a std::string.
    if constexpr (std::is_same_v<T, bool>)
        return v;
    else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>)
        return int32_t(v);
    else if constexpr (std::is_floating_point_v<T>)
        return double(v);
    else if constexpr (std::is_same_v<T, TVec3>)
        return v;
    else
        return std::string(v);
}

double SettingNumberOf(const TSettingValue& value)
{
    // A TVec3 or string value has no number here and gives 0, so callers that may hold a colour, a
    // point or a text test for it first.
    if (const auto* d = std::get_if<double>(&value)) return *d;
    if (const auto* i = std::get_if<int32_t>(&value)) return *i;
    if (const auto* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
    return 0;
}

template <class T> T FromValue(const TSettingValue& value)
{
    // A bool field accepts a stored bool or any nonzero number. An integer or enum field goes
    // through int32_t, so 2.7 becomes 2. TVec3 and string fields need exactly that alternative, or
    // std::get throws std::bad_variant_access.
    if constexpr (std::is_same_v<T, bool>)
        return std::holds_alternative<bool>(value) ? std::get<bool>(value) : SettingNumberOf(value) != 0;
    else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>)
        return T(int32_t(SettingNumberOf(value)));
    else if constexpr (std::is_floating_point_v<T>)
        return T(SettingNumberOf(value));
    else if constexpr (std::is_same_v<T, TVec3>)
        return std::get<TVec3>(value);
    else
        return std::get<std::string>(value);
}

// The struct of the document a member belongs to.
template <class S> S& PartOf(TSettingsDocument& d);
// Maps the struct that owns a member pointer to that part of the document. Environment-map fields
// live inside the scene, so their part is reached through d.Scene.
template <> TRenderSettings& PartOf(TSettingsDocument& d)
{
    return d.Render;
}
template <> TCameraState& PartOf(TSettingsDocument& d)
{
    return d.Camera;
}
template <> TSunState& PartOf(TSettingsDocument& d)
{
    return d.Sun;
}
template <> TScene& PartOf(TSettingsDocument& d)
{
    return d.Scene;
}
template <> TEnvironmentMapState& PartOf(TSettingsDocument& d)
{
    return d.Scene.Environment;
}

template <class> struct TMemberOf;
// Splits a member pointer type `T S::*` into the owning struct S, which PartOf uses, and the field
// type T, which TUnwrap uses.
template <class S, class T> struct TMemberOf<T S::*>
{
    using Struct = S;
    using Field = T;
};

template <auto M> TSettingValue GetField(const TSettingsDocument& d)
{
    using MO = TMemberOf<decltype(M)>;
    // The const_cast exists only because PartOf takes a non-const document; GetField reads the
    // field and writes nothing.
    auto& doc = const_cast<TSettingsDocument&>(d);
    return ToValue(TUnwrap<typename MO::Field>::Load(PartOf<typename MO::Struct>(doc).*M));
}

template <auto M> void SetField(TSettingsDocument& d, const TSettingValue& v)
{
    using MO = TMemberOf<decltype(M)>;
    using U = TUnwrap<typename MO::Field>;
    // The value is converted to the unwrapped field type by FromValue before it is stored, so an
    // atomic field receives its inner type.
    U::Store(PartOf<typename MO::Struct>(d).*M, FromValue<typename U::Type>(v));
}

// ---------------------------------------------------------------- making rows

// A row under construction: the type's whole range until narrowed.
struct TRowMaker
{
    // The row being built. The chained calls below each fill one group of its members and return
    // the maker, so one expression describes a whole row.
    TSettingRow row;

    // Replaces both ends. In a chain, a later Range or Names overrides the default range that
    // PlainRow or FieldRow gave.
    TRowMaker& Range(double lo, double hi)
    {
        row.min = lo;
        row.max = hi;
        return *this;
    }
    TRowMaker& Flags(uint32_t f)
    {
        // Flags are ORed in, so several Flags calls add up and never clear a flag that was already
        // set.
        row.flags |= f;
        return *this;
    }
    TRowMaker& Skip(int32_t group)
    {
        row.skipGroup = group;
        return *this;
    }
    TRowMaker& Unit(const char* u)
    {
        row.unit = u;
        return *this;
    }
    TRowMaker& Caption(const char* c)
    {
        row.caption = c;
        return *this;
    }
    TRowMaker& Written(bool (*when)(const TSettingsDocument&))
    {
        row.written = when;
        return *this;
    }
    TRowMaker& OnLoad(TSettingValue v, const char* why)
    {
        // The value a load gives this setting when the file lacks it, with the reason kept beside
        // it.
        row.loadValue = std::move(v);
        row.loadWhy = why;
        return *this;
    }
    TRowMaker& Slider(double lo, double hi)
    {
        row.sliderMin = lo;
        row.sliderMax = hi;
        return *this;
    }
    TRowMaker& SliderDefault(double v, const char* why)
    {
        row.sliderDefault = v;
        row.sliderWhy = why;
        return *this;
    }
    TRowMaker& SliderOffset(double offset)
    {
        row.sliderOffset = offset;
        return *this;
    }
    // Sets the names and narrows the range to their indices. With the five unit names, for
    // example, the range becomes 0 to 4. The row's number is therefore an index into `n`.
    TRowMaker& Names(std::span<const std::string_view> n)
    {
        row.names = n;
        row.min = 0;
        row.max = double(n.size()) - 1;
        return *this;
    }
    TRowMaker& Scale(double s)
    {
        // The factor between the file's number and the held number: held = file × scale.
        // TakeSettingNumber applies it when reading and SettingLine divides by it when writing.
        row.fileScale = s;
        return *this;
    }
    TRowMaker& Access(TSettingValue (*get)(const TSettingsDocument&),
                      void (*set)(TSettingsDocument&, const TSettingValue&))
    {
        row.get = get;
        row.set = set;
        return *this;
    }
    // Lets a maker chain stand directly in the initializer list of a std::vector<TSettingRow>.
    operator TSettingRow() const { return row; }
};

TRowMaker PlainRow(std::string_view key, TSettingType type)
{
    // The row's bounds are the full range of its type. Whole and Enumeration use int32_t, Number
    // and Point use ± the largest single, and a Colour channel runs from 0 to MaxColourChannel.
    // Truth and Text rows keep the bounds TSettingRow starts with, and SettingValueInRange never
    // checks them.
    TRowMaker m;
    m.row.key = key;
    m.row.type = type;
    switch (type) {
    case TSettingType::Whole:
    case TSettingType::Enumeration:
        m.Range(kWholeMin, kWholeMax);
        break;
    case TSettingType::Number:
    case TSettingType::Point:
        m.Range(-kFloatMax, kFloatMax);
        break;
    case TSettingType::Colour:
        m.Range(0, MaxColourChannel);
        break;
    default:
        break;
    }
    return m;
}

template <auto M> TRowMaker FieldRow(std::string_view key, TSettingType type)
{
    TRowMaker m = PlainRow(key, type);
    // Adds the typed accessors for member M. Every row made here can therefore be read and set on
    // any TSettingsDocument through row.get and row.set.
    m.Access(&GetField<M>, &SetField<M>);
    using T = typename TUnwrap<typename TMemberOf<decltype(M)>::Field>::Type;
    // A double field is marked sfDouble so that its text is parsed and written in double
    // precision. A Number row of such a field widens to the whole double range, unless a later
    // Range in the chain narrows it again.
    if constexpr (std::is_same_v<T, double>) {
        m.Flags(sfDouble);
        if (type == TSettingType::Number)
            m.Range(-std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    }
    return m;
}

// ---------------------------------------------------------------- the rows

using ST = TSettingType;

// The ModelUnit row's names. Its number is the index into this array and is stored as int32_t of
// the model unit.
constexpr std::string_view kUnitNames[] = {"inches", "feet", "millimetres", "centimetres", "metres"};
// 1 and 2 are both square maps: one of a skydome, one of a mirror ball
constexpr std::string_view kMapTypeNames[] = {"spherical", "angular skydome", "angular mirror ball",
                                              "panorama strip"};
// WatermarkProp's names. A value of 0 to 2 picks one, and a load without the key uses 0,
// "stretched".
constexpr std::string_view kFitNames[] = {"stretched", "covering", "unscaled and centred"};
// The light channels' words; "AmbExt" and "AmbInt" are the ambient channel
// with its mode.
constexpr std::string_view kChannelNames[] = {"Amb",     "AmbExt", "AmbInt", "EyeShadow", "Env",
                                              "Portals", "Lights", "Sun",    "Sky",       "DI"};

// Used with Written: rows of the environment map are written only while a map is loaded.
bool EnvironmentLoaded(const TSettingsDocument& d)
{
    return d.Scene.Environment.Loaded;
}
bool WatermarkShown(const TSettingsDocument& d)
{
    return d.Render.ShowWatermark;
}
bool RegionOn(const TSettingsDocument& d)
{
    return d.Render.RenderSelection;
}
// Both sides must be positive. A zero or negative side means the view has not been sized, and the
// ViewWidth and ViewHeight rows are then left out of the file.
bool ViewSized(const TSettingsDocument& d)
{
    return d.Camera.ViewWidth > 0 && d.Camera.ViewHeight > 0;
}

// A value of the program's window: the file reader and writer reach it.
TRowMaker WindowRow(std::string_view key, TSettingType type)
{
    // A window row has no get or set, so SettingStartValue gives no value for it. Only its key,
    // type, range and skip group matter here.
    TRowMaker m = PlainRow(key, type);
    return m;
}

std::vector<TSettingRow> MakeSettingRows()
{
    using R = TRenderSettings;
    using C = TCameraState;
    using S = TSunState;
    using E = TEnvironmentMapState;
    // The order of the vector is the table's order. FindSettingRow returns the first row whose key
    // matches, so a key that appeared twice would reach only its earlier row.
    std::vector<TSettingRow> rows = {
        PlainRow("ModelUnit", ST::Enumeration)
            .Names(kUnitNames)
            .Access([](const TSettingsDocument& d) { return TSettingValue(int32_t(d.Unit.load())); },
                    [](TSettingsDocument& d, const TSettingValue& v) {
                        // The range check has already confined the number to the five unit names
                        // (0 to 4) before this cast to TModelUnit.
                        d.Unit = TModelUnit(int32_t(SettingNumberOf(v)));
                    })
            .Caption("Model unit"),
        FieldRow<&E::Loaded>("EnvironmentMapLoaded", ST::Truth)
            .Flags(sfNotRead)
            .OnLoad(false, "the file's environment map name loads it again"),
        FieldRow<&E::FileName>("EnvironmentMapFileName", ST::Text).Written(EnvironmentLoaded),
        FieldRow<&E::FollowCamera>("EnvironmentMapFollowCamera", ST::Truth).Written(EnvironmentLoaded),
        FieldRow<&E::Rotation>("EnvironmentMapRotation", ST::Number)
            .Range(-360, 360)
            .Slider(-180, 180)
            .SliderDefault(0, "the environment frame's double click turns the map back to its own north")
            .Unit("\xC2\xB0")
            .Caption("Rotation")
            .Written(EnvironmentLoaded),
        FieldRow<&E::GammaCorrected>("EnvironmentMapGammaCorrected", ST::Truth).Written(EnvironmentLoaded),
        FieldRow<&E::IsSkydome>("EnvironmentMapIsSkydome", ST::Truth).Written(EnvironmentLoaded),
        FieldRow<&E::Type>("EnvironmentMapType", ST::Enumeration)
            .Names(kMapTypeNames)
            .Written(EnvironmentLoaded),
        FieldRow<&R::ShowWatermark>("ShowWatermark", ST::Truth)
            .Flags(sfNotRead)
            .OnLoad(false, "the file's background picture name shows it again"),
        FieldRow<&R::WatermarkFileName>("WatermarkFileName", ST::Text).Written(WatermarkShown),
        FieldRow<&R::WatermarkOffsetX>("WatermarkOffsetX", ST::Whole)
            .Range(-MaxRenderSide, MaxRenderSide)
            .Unit("px")
            .Written(WatermarkShown)
            .OnLoad(int32_t(0), "a file without a background picture has it at its place"),
        FieldRow<&R::WatermarkOffsetY>("WatermarkOffsetY", ST::Whole)
            .Range(-MaxRenderSide, MaxRenderSide)
            .Unit("px")
            .Written(WatermarkShown)
            .OnLoad(int32_t(0), "a file without a background picture has it at its place"),
        FieldRow<&R::WatermarkProp>("WatermarkProp", ST::Enumeration)
            .Names(kFitNames)
            .Written(WatermarkShown)
            .OnLoad(int32_t(0), "a file without a background picture has it stretched"),
        FieldRow<&S::Latitude>("Latitude", ST::Number)
            .Range(LatitudeRange.low, LatitudeRange.high)
            .Slider(-90, 90)
            .SliderDefault(0, "the sun frame's double click puts the place on the equator")
            .Unit("\xC2\xB0")
            .Caption("Lat")
            .Flags(sfSunUpdate),
        FieldRow<&S::Longitude>("Longitude", ST::Number)
            .Range(LongitudeRange.low, LongitudeRange.high)
            .Slider(-180, 180)
            .SliderDefault(0, "the sun frame's double click puts the place on the prime meridian")
            .Unit("\xC2\xB0")
            .Caption("Lng")
            .Flags(sfSunUpdate),
        // the stored year is checked but not used: the sun's positions of
        // one year serve all
        FieldRow<&S::Year>("Year", ST::Whole).Range(1, 9999).Flags(sfSunUpdate),
        FieldRow<&S::Month>("Month", ST::Whole).Range(1, 12).Caption("Month").Flags(sfSunUpdate),
        FieldRow<&S::Day>("Day", ST::Whole).Range(1, 31).Caption("Day").Flags(sfSunUpdate),
        FieldRow<&S::Hour>("Hour", ST::Whole).Range(0, 23).Caption("Hour").Flags(sfSunUpdate),
        FieldRow<&S::Minute>("Minute", ST::Whole).Range(0, 59).Caption("Minute").Flags(sfSunUpdate),
        FieldRow<&S::Second>("Second", ST::Whole).Range(0, 59).Flags(sfSunUpdate),
        FieldRow<&S::PM>("PM", ST::Truth).Flags(sfSunUpdate),
        FieldRow<&S::Zone>("Zone", ST::Number)
            .Range(ZoneRange.low, ZoneRange.high)
            .Unit("h")
            .Flags(sfSunUpdate),
        FieldRow<&S::DST>("DST", ST::Truth).Flags(sfSunUpdate),
        FieldRow<&S::SolarAzimuth>("SolarAzimuth", ST::Number)
            .Range(AzimuthRange.low - AzimuthRange.slack, AzimuthRange.high + AzimuthRange.slack)
            .Slider(-180, 180)
            .SliderOffset(180)
            .Unit("\xC2\xB0")
            .Caption("AZ")
            .Flags(sfSunUpdate | sfDirectSunAngles),
        FieldRow<&S::SolarElevation>("SolarElevation", ST::Number)
            .Range(ElevationRange.low - ElevationRange.slack, ElevationRange.high + ElevationRange.slack)
            .Slider(-90, 90)
            .Unit("\xC2\xB0")
            .Caption("EL")
            .Flags(sfSunUpdate | sfDirectSunAngles),
        FieldRow<&R::AutoHideLevel>("AutoHideLevel", ST::Whole).Range(0, 20).Caption("X-Ray Level"),
        FieldRow<&R::Stereo>("Stereo", ST::Truth),
        FieldRow<&R::PhotonTraceMode>("PhotonTraceMode", ST::Truth),
        FieldRow<&R::FullSpectrum>("FullSpectrum", ST::Truth),
        PlainRow("Lighting", ST::Enumeration)
            .Names(kChannelNames)
            .Flags(sfNameSet | sfNoAuto)
            .Access([](const TSettingsDocument& d) { return TSettingValue(IlluminationText(d.Render)); },
                    [](TSettingsDocument& d, const TSettingValue& v) {
                        // The Lighting row's value is the "+"-joined word list that
                        // TakeNameSetValue rebuilt with each word in its listed spelling. The
                        // words are turned into flags here, not stored as text.
                        SetIlluminationText(d.Render, std::get<std::string>(v));
                    }),
        FieldRow<&R::TrueShadows>("TrueShadows", ST::Truth)
            .Flags(sfNoAuto)
            .OnLoad(true, "a file without the key was made with true shadows"),
        FieldRow<&R::FasterShadows>("FasterShadows", ST::Truth)
            .Flags(sfNoAuto)
            .OnLoad(false, "a file without the key renders without the grain-free integrator"),
        FieldRow<&R::FakeShadows>("FakeShadows", ST::Truth)
            .Flags(sfNoAuto)
            .OnLoad(false, "a file without the key has no fake shadows"),
        FieldRow<&R::UseTextures>("UseTextures", ST::Truth)
            .Flags(sfNoAuto)
            .OnLoad(true, "a file without the key shows its textures"),
        FieldRow<&R::AllColorsAsWhite>("AllColorsAsWhite", ST::Truth)
            .Flags(sfNoAuto)
            .OnLoad(false, "a file without the key shows its colours"),
        FieldRow<&R::PathAmbOcc>("PathAmbOcc", ST::Whole)
            .Range(0, 1)
            .Flags(sfNoAuto)
            .OnLoad(int32_t(0), "a file without the key has no ambient occlusion on its paths"),
        FieldRow<&R::PathFakeShadows>("PathFakeShadows", ST::Truth).Flags(sfNoAuto),
        FieldRow<&R::ShadowPT>("ShadowPT", ST::Truth)
            .Flags(sfNoAuto)
            .OnLoad(true, "a file without the key was made with path-traced shadows"),
        FieldRow<&R::UsePhysicalSky>("UsePhysicalSky", ST::Truth),
        FieldRow<&R::SkyTurbidity>("SkyTurbidity", ST::Number).Range(1.7, 10).Caption("Turbidity"),
        FieldRow<&C::SectionCuts>("SectionCuts", ST::Truth).Skip(skipSectionCuts),
        FieldRow<&C::TwoPointPerspective>("2PP", ST::Truth),
        FieldRow<&C::ParallelProjection>("ParallelProjection", ST::Truth),
        FieldRow<&R::RenderTransparentBackground>("RenderTransparentBackground", ST::Truth),
        FieldRow<&R::MaxPathDepth>("MaxPathDepth", ST::Whole).Range(0, 12).Caption("Trace Depth"),
        FieldRow<&R::Gamma>("Gamma", ST::Number).Range(0.01, 10).Caption("Gamma"),
        PlainRow("Intensity", ST::Number)
            .Range(-2000, 2000)
            .Caption("Intensity")
            .Access(&GetField<&R::Intensity>,
                    [](TSettingsDocument& d, const TSettingValue& v) {
                        // Intensity and its multiplier are set together, so the multiplier always
                        // follows the stored intensity. An intensity of 10, for example, gives a
                        // multiplier of 2.
                        const float i = float(SettingNumberOf(v));
                        d.Render.Intensity = i;
                        d.Render.IntensityMult = IntensityMultOf(i);
                    }),
        FieldRow<&R::Exposure>("Exposure", ST::Number).Range(-1, 1).Caption("Exposure"),
        FieldRow<&R::Brightness>("Brightness", ST::Number).Range(-1, 1).Caption("Brightness"),
        FieldRow<&R::Contrast>("Contrast", ST::Number).Range(-1, 1).Caption("Contrast"),
        FieldRow<&R::Saturation>("Saturation", ST::Number).Range(-1, 1).Caption("Saturation"),
        FieldRow<&R::PhotonRadiusMult>("PhotonRadiusMult", ST::Number),
        // the same setting as "SamplesPerFrame", under its older key
        FieldRow<&R::SamplesPerFrame>("AnimMinSamples", ST::Whole).Range(1, 9999999),
        FieldRow<&R::UseToneMapping>("UseToneMapping", ST::Truth).Flags(sfNotRead),
        FieldRow<&R::NoGround>("NoGround", ST::Truth),
        FieldRow<&R::GroundColor>("GroundColor", ST::Colour),
        FieldRow<&R::HorizonColor>("HorizonColor", ST::Colour),
        FieldRow<&R::HorizonDiffuseColor>("HorizonDiffuseColor", ST::Colour),
        FieldRow<&R::SkyColor>("SkyColor", ST::Colour),
        FieldRow<&R::SkyDiffuseColor>("SkyDiffuseColor", ST::Colour),
        FieldRow<&R::SunColor>("SunColor", ST::Colour),
        FieldRow<&R::SunPosition>("SunPosition", ST::Point),
        FieldRow<&R::SunDirection>("SunDirection", ST::Point),
        FieldRow<&R::EnvMapIntensity>("EnvMapIntensity", ST::Number).Range(0, 10).Caption("Brightness"),
        // the same settings as "EnvironmentMapRotation" and
        // "EnvironmentMapFollowCamera", written a second time
        FieldRow<&E::Rotation>("EnvMapRotation", ST::Number).Range(-360, 360).Unit("\xC2\xB0"),
        FieldRow<&E::FollowCamera>("EnvMapFollowCamera", ST::Truth),
        FieldRow<&R::SkyIntensity>("SkyIntensity", ST::Number).Range(0, 100).Caption("Sky Intensity"),
        FieldRow<&R::SunIntensity>("SunIntensity", ST::Number).Range(0, 100).Caption("Sun Intensity"),
        FieldRow<&R::FogEnabled>("FogEnabled", ST::Truth),
        FieldRow<&R::FogColor>("FogColor", ST::Colour),
        FieldRow<&R::FogStartDist>("FogStartDist", ST::Number)
            .Range(-MaxCameraCoordinate, MaxCameraCoordinate)
            .Slider(-9999999, 9999999)
            .SliderDefault(35, "the fog frame's double click starts the fog a little ahead of the camera")
            .Unit("in")
            .Caption("Start"),
        FieldRow<&R::FogEndDist>("FogEndDist", ST::Number)
            .Range(-MaxCameraCoordinate, MaxCameraCoordinate)
            .Slider(0, 9999999)
            .SliderDefault(35, "the fog frame's double click ends the fog a little ahead of the camera")
            .Unit("in")
            .Caption("End"),
        FieldRow<&R::FogDensity>("FogDensity", ST::Number),
        FieldRow<&R::SwapYZ>("SwapYZ", ST::Truth),
        // an angle of 0 or 180 degrees has no image plane
        FieldRow<&C::FOV>("FOV", ST::Number)
            .Range(MinFOV, MaxFOV)
            .Slider(1, 120)
            .Unit("\xC2\xB0")
            .Caption("FOV")
            .Flags(sfFieldOfView),
        FieldRow<&C::EnableDOF>("EnableDOF", ST::Truth),
        FieldRow<&C::FocusDistance>("FocusDistance", ST::Number)
            .Range(0, MaxCameraCoordinate)
            .Slider(1, 9999999)
            .SliderDefault(35, "the effects frame's double click focuses a little ahead of the camera")
            .Unit("in")
            .Caption("Focuse Dist"),
        FieldRow<&C::ApertureSize>("ApertureSize", ST::Number).Range(0.01, 256).Caption("Aperture"),
        FieldRow<&C::CameraOrigin>("CameraOrigin", ST::Point)
            .Range(-MaxCameraCoordinate, MaxCameraCoordinate)
            .Skip(skipCamera)
            .Unit("in"),
        FieldRow<&C::CameraDirection>("CameraDirection", ST::Point)
            .Slider(-180, 180)
            .Skip(skipCamera)
            .Unit("\xC2\xB0"),
        FieldRow<&C::DistanceBetweenEyes>("DistanceBetweenEyes", ST::Number)
            .Range(0, MaxCameraCoordinate)
            .Slider(0.01, 200)
            .Unit("in")
            .Caption("Stereo Eye Dist"),
        // held in inches, written in feet
        PlainRow("AmbientDistance", ST::Number)
            .Range(0, kFloatMax)
            .Scale(12)
            .Access(
                [](const TSettingsDocument& d) {
                    // The ambient distance is the scene bounds' diagonal, held in inches. The
                    // row's scale of 12 writes it in feet, so a 24-inch diagonal is written as 2.
                    return TSettingValue(double(d.Render.SceneBounds.Diagonal));
                },
                [](TSettingsDocument& d, const TSettingValue& v) {
                    TBoundingBox& b = d.Render.SceneBounds;
                    b.Diagonal = float(SettingNumberOf(v));
                    // The reciprocal is kept beside the diagonal. A zero diagonal gives 0 instead
                    // of dividing by zero.
                    b.InvDiagonal = b.Diagonal != 0 ? 1.0f / b.Diagonal : 0.0f;
                }),
        FieldRow<&R::AmbientIntMult>("AmbientIntMult", ST::Number).Range(0, 100).Caption("Brightness"),
        FieldRow<&R::RenderSelection>("RenderSelection", ST::Truth),
        FieldRow<&R::RecLeft>("RecLeft", ST::Whole).Range(0, MaxRenderSide).Written(RegionOn),
        FieldRow<&R::RecTop>("RecTop", ST::Whole).Range(0, MaxRenderSide).Written(RegionOn),
        FieldRow<&R::RecRight>("RecRight", ST::Whole).Range(0, MaxRenderSide).Written(RegionOn),
        FieldRow<&R::RecBottom>("RecBottom", ST::Whole).Range(0, MaxRenderSide).Written(RegionOn),
        // the display's coordinates: a window beyond them is on no screen
        WindowRow("WindowTop", ST::Whole).Range(MinWindowCoordinate, MaxWindowCoordinate).Skip(skipWindow),
        WindowRow("WindowLeft", ST::Whole).Range(MinWindowCoordinate, MaxWindowCoordinate).Skip(skipWindow),
        WindowRow("WindowWidth", ST::Whole).Range(0, MaxWindowCoordinate).Skip(skipWindow),
        WindowRow("WindowHeight", ST::Whole).Range(0, MaxWindowCoordinate).Skip(skipWindow),
        WindowRow("WindowMaximized", ST::Truth).Skip(skipWindow),
        // a view not yet sized has no size to keep
        FieldRow<&C::ViewWidth>("ViewWidth", ST::Whole)
            .Range(1, MaxRenderSide)
            .Skip(skipViewport)
            .Unit("px")
            .Written(ViewSized),
        FieldRow<&C::ViewHeight>("ViewHeight", ST::Whole)
            .Range(1, MaxRenderSide)
            .Skip(skipViewport)
            .Unit("px")
            .Written(ViewSized),
        PlainRow("GrassRandomSeed", ST::Whole)
            .Access([](const TSettingsDocument& d) { return TSettingValue(int32_t(d.GrassSeed)); },
                    [](TSettingsDocument& d, const TSettingValue& v) {
                        // The seed goes through int32_t, so a negative number in the file wraps to
                        // a large unsigned seed, and the getter writes that seed back as the same
                        // negative number.
                        d.GrassSeed = uint32_t(int32_t(SettingNumberOf(v)));
                    }),
        FieldRow<&R::FramesPerSec>("FramesPerSec", ST::Whole).Range(1, 120).Caption("Frames/Sec"),
        FieldRow<&R::SamplesPerFrame>("SamplesPerFrame", ST::Whole)
            .Range(1, 9999999)
            .SliderDefault(30, "the animation frame's double click asks for a smooth frame")
            .Caption("Samples/Frame"),
        FieldRow<&R::VideoQuality>("VideoQuality", ST::Whole).Range(1, 100).Caption("Video Quality"),
        FieldRow<&TScene::ArcMult>("ArcMult", ST::Number).Range(0.01, 100000).Caption("Elliptic Dist Mult"),
        FieldRow<&TScene::SceneTransitionTime>("SceneTransitionTime", ST::Number)
            .Range(0, 9999999)
            .Unit("sec")
            .Caption("Transition Time"),
        FieldRow<&TScene::SceneDelayTime>("SceneDelayTime", ST::Number)
            .Range(0, 9999999)
            .Unit("sec")
            .Caption("Delay"),
        FieldRow<&TScene::SceneLinearPaths>("SceneLinearPaths", ST::Truth),
    };
    // Returned by value; SettingRows keeps the single static copy.
    return rows;
}

// ---------------------------------------------------------------- taking text

// Whether a row holds its numbers as singles (all but the double ones and
// the whole numbers).
bool SingleRow(const TSettingRow& row)
{
    // Whole and Enumeration rows hold integers. Every other row holds singles unless FieldRow
    // marked it sfDouble.
    return row.type != ST::Whole && row.type != ST::Enumeration && !(row.flags & sfDouble);
}

// Declared ahead because RangeEndText checks its candidate texts through this reader.
std::optional<double> TakeSettingNumber(std::string_view text, bool doublePrecision, double scale,
                                        std::string& why);

// A range's end as the user reads it: the fewest digits that give the end
// in the row's own precision (0.01, not the single's 0.009999999776); of a
// value the file holds at another scale (feet for inches), the fewest
// digits that the rule reads back as the end, so that an end the user is
// told is always taken.
std::string RangeEndText(double v, bool single, double scale = 1)
{
    // For a scaled row, the end is first rounded to the single that is held. Texts of end / scale
    // with 1, 2, … 16 digits are then tried, and the first one that TakeSettingNumber reads back
    // to exactly that single is used. With scale 12, an end of 24 inches gives "2" at the first
    // try.
    if (scale != 1) {
        const double end = double(float(v));
        for (int digits = 1; digits < 17; ++digits) {
            const std::string t = DoubleToText(end / scale, digits);
            std::string why;
            if (TakeSettingNumber(t, false, scale, why) == std::optional<double>(end)) return t;
        }
        return DoubleToText(end / scale, 17);
    }
    // A single row's end is written with the fewest digits whose single parse equals float(v).
    // FloatToText is used only if nine digits are not enough.
    if (single) {
        const float f = float(v);
        for (int digits = 1; digits < 10; ++digits) {
            const std::string t = DoubleToText(f, digits);
            std::string why;
            if (SingleText(t, why) == std::optional<float>(f)) return t;
        }
        return FloatToText(f);
    }
    // A double row's end, found the same way: the fewest of up to 16 digits whose double parse
    // gives v back exactly, and 17 digits otherwise.
    for (int digits = 1; digits < 17; ++digits) {
        const std::string t = DoubleToText(v, digits);
        std::string why;
        if (PlainDoubleText(t, why) == std::optional<double>(v)) return t;
    }
    return DoubleToText(v, 17);
}

std::string SettingRangeText(const TSettingRow& row)
{
    // Only Number rows are stored at a file scale. Colour, Point and Whole ranges are shown as
    // they are held.
    const double scale = row.type == ST::Number ? row.fileScale : 1;
    return RangeEndText(row.min, SingleRow(row), scale) + " to " +
           RangeEndText(row.max, SingleRow(row), scale);
}

// Within the range, both ends taken, in the row's own precision: a single's
// range ends are singles, so that the end a slider gives (0.01 as a single
// lies below 0.01) is taken.
bool InSettingRange(double v, double min, double max, bool single)
{
    // Comparing in single precision means that 0.01 given as a single, which lies just below the
    // double 0.01, still counts as inside a range of 0.01 to 10.
    if (single) return float(v) >= float(min) && float(v) <= float(max);
    return v >= min && v <= max;
}

// A number of the strict grammar, finite, as the row holds it.
std::optional<double> TakeSettingNumber(std::string_view text, bool doublePrecision, double scale,
                                        std::string& why)
{
    // A scaled number is parsed as a double, multiplied, then rounded to the single that is held.
    // "2" with scale 12, for example, is held as 24.0. A product too large for a single becomes
    // infinite and is refused.
    if (scale != 1) {
        const std::optional<double> d = PlainDoubleText(text, why);
        if (!d) return std::nullopt;
        const float held = float(*d * scale);
        if (!std::isfinite(held)) {
            why = "beyond any number it can hold";
            return std::nullopt;
        }
        return held;
    }
    // Double rows keep the double parse. Every other row rounds to a single here, so the range
    // check and the stored value see the same number.
    if (doublePrecision) return DoubleText(text, why);
    const std::optional<float> f = SingleText(text, why);
    if (!f) return std::nullopt;
    return double(*f);
}

// The number of the word that starts at i (up to a blank or the end), named
// `part` in why; i moves past it.
std::optional<float> TakeWord(std::string_view text, size_t& i, const char* part, std::string& why)
{
    // A word ends only at a space, a tab or the end of the text, so a comma or other character
    // stays part of the number and makes it fail.
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t')
        ++i;
    std::string partWhy;
    const std::optional<float> v = SingleText(text.substr(start, i - start), partWhy);
    if (!v) why = std::string("its ") + part + " is " + partWhy;
    return v;
}

// "a:" number, blanks, "b:" number, ...: blanks around the colons taken.
std::optional<TVec3> TakeLabelledValue(std::string_view text, const char* const labels[3], std::string& why)
{
    // Reads three labelled numbers, such as "x : 1  y:2 z:3", into (1, 2, 3). Labels are compared
    // by their first letter with the text's letter in lower case, so "X:1" is read too.
    float c[3] = {};
    size_t i = 0;
    auto blanks = [&] {
        const size_t start = i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        return i > start;
    };
    for (int k = 0; k < 3; ++k) {
        // The parts must be separated by at least one blank, so "x:1y:2z:3" breaks here and is
        // refused with the form message.
        if (k > 0 && !blanks()) break;
        if (i >= text.size() || LowerAscii(text[i]) != labels[k][0]) break;
        ++i;
        blanks();
        if (i >= text.size() || text[i] != ':') break;
        ++i;
        blanks();
        const std::optional<float> v = TakeWord(text, i, labels[k], why);
        if (!v) return std::nullopt;
        c[k] = *v;
        // Success requires the third number to end the text. "x:1 y:2 z:3 w:4" stops here with
        // text left over and falls through to the form message.
        if (k == 2 && i == text.size()) return TVec3{c[0], c[1], c[2], 0};
    }
    why = std::string("not of the form \"") + labels[0] + ":.. " + labels[1] + ":.. " + labels[2] + ":..\"";
    return std::nullopt;
}

// Three numbers with blanks between, nothing after ("1 0.5 0").
std::optional<TVec3> TakeNumbersValue(std::string_view text, std::string& why)
{
    // The words "red", "green" and "blue" only name a bad number in `why`. Leading blanks before
    // each number are skipped, and anything but control characters after the third is refused.
    float c[3] = {};
    size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        static const char* const rgb[3] = {"red", "green", "blue"};
        const std::optional<float> v = TakeWord(text, i, rgb[k], why);
        if (!v) return std::nullopt;
        c[k] = *v;
    }
    if (!TrimControls(text.substr(i)).empty()) {
        why = "more than three numbers";
        return std::nullopt;
    }
    return TVec3{c[0], c[1], c[2], 0};
}

// A colour as one whole number 0xBBGGRR, each channel of 0 to 255.
std::optional<TVec3> TakePackedColour(std::string_view text, std::string& why)
{
    // The number must be a whole number from 0 to 0xFFFFFF. ColorToVec3 then splits it into the
    // three channels.
    const std::optional<int32_t> v = WholeText(text, why);
    if (!v) return std::nullopt;
    if (*v < 0 || *v > 0xFFFFFF) {
        why = "outside 0 to 16777215";
        return std::nullopt;
    }
    TVec3 c;
    ColorToVec3(c, uint32_t(*v));
    return c;
}

// Reads "+"-separated names, matching each without regard to ASCII case, and rebuilds them with
// the names' own spelling and no blanks, so "sun + SKY" becomes "Sun+Sky". An empty text skips the
// loop and gives an empty set. A trailing "+" makes an empty word that matches no name, so the
// value is refused. A repeated name is kept twice.
std::optional<TSettingValue> TakeNameSetValue(const TSettingRow& row, std::string_view text, std::string& why)
{
    std::string canonical;
    size_t i = 0;
    // The last word ends at text.size(), and the next start of size() + 1 ends the loop.
    while (i <= text.size() && !text.empty()) {
        size_t end = text.find('+', i);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = TrimControls(text.substr(i, end - i));
        const std::string_view* name = nullptr;
        for (const std::string_view& n : row.names)
            if (SameTextAscii(n, word)) name = &n;
        if (!name) {
            why = "\"" + QuotedStart(word, 24) + "\" is none of its names";
            return std::nullopt;
        }
        canonical += (canonical.empty() ? "" : "+") + std::string(*name);
        i = end + 1;
    }
    return TSettingValue(canonical);
}

// One of the names, as its number.
std::optional<TSettingValue> TakeNameWordValue(const TSettingRow& row, std::string_view text,
                                               std::string& why)
{
    // Gives the index of the first name that matches without regard to ASCII case. The stored
    // value is that number, not the word.
    for (size_t i = 0; i < row.names.size(); ++i)
        if (SameTextAscii(row.names[i], text)) return TSettingValue(int32_t(i));
    why = "\"" + QuotedStart(text, 24) + "\" is none of its names";
    return std::nullopt;
}

// The single number of a colour's or point's part; a length in `unit`.
std::optional<TSettingValue> TakeSettingPart(const TSettingRow& row, std::string_view text, TModelUnit unit,
                                             std::string& why)
{
    // Reads one part of a colour or point on its own. When the row's unit is "in", the number is a
    // length in `unit` and is converted to inches before the check; 1 in feet, for example, is
    // held as 12.
    const std::optional<float> f = SingleText(text, why);
    if (!f) return std::nullopt;
    const bool length = std::string_view(row.unit) == "in";
    const double v = length ? ConvertLength(*f, unit, muInch) : *f;
    if (!std::isfinite(v)) {
        why = "beyond any number it can hold";
        return std::nullopt;
    }
    if (!InSettingRange(v, row.min, row.max, true)) {
        // the range in the unit the number was given in
        auto end = [&](double inches) {
            // The refusal names the range in the unit the user typed, converting each end from
            // inches back into it, so feet get ends in feet.
            return RangeEndText(length ? ConvertLength(float(inches), muInch, unit) : inches, true);
        };
        why = "outside " + end(row.min) + " to " + end(row.max) + (length ? " " + ModelUnitName(unit) : "");
        return std::nullopt;
    }
    return TSettingValue(v);
}

} // namespace

double SettingNumber(const TSettingValue& value)
{
    // The public form of SettingNumberOf: bools count as 0 or 1, and texts and TVec3 values give
    // 0.
    return SettingNumberOf(value);
}

float IntensityMultOf(float i)
{
    // The multiplier is 1 at 0 and grows by 0.1 for each unit above 0, so 20 gives 3. Below 0 it
    // is the reciprocal of the same curve, so -10 gives 0.5 and -2000 gives 1/201. It is always
    // positive.
    return i <= 0 ? 1.0f / (1.0f - i / 10.0f) : i / 10.0f + 1.0f;
}

std::span<const TSettingRow> SettingRows()
{
    // Built once, on the first call. Every later call returns a view of the same vector, so row
    // pointers handed out stay valid.
    static const std::vector<TSettingRow> rows = MakeSettingRows();
    return rows;
}

// Keys are compared without regard to ASCII case, and the first matching row wins. Null when no
// row has the key.
const TSettingRow* FindSettingRow(std::string_view key)
{
    for (const TSettingRow& row : SettingRows())
        if (SameTextAscii(row.key, key)) return &row;
    return nullptr;
}

const TSettingRow& SettingRow(std::string_view key)
{
    if (const TSettingRow* row = FindSettingRow(key)) return *row;
    // For keys the program itself names. A missing row is a mistake in the program, not in a file,
    // so it throws instead of returning null.
    throw std::logic_error("no setting \"" + std::string(key) + "\"");
}

std::optional<TSettingValue> TakeSettingValue(const TSettingRow& row, std::string_view text, std::string& why)
{
    // The file form with inches as the unit. Colours and points are taken as they are held, with
    // no 0-to-255 division.
    return TakeSettingValue(row, text, TTextForm::File, muInch, why);
}

std::optional<TSettingValue> TakeSettingValue(const TSettingRow& row, std::string_view text, TTextForm form,
                                              TModelUnit unit, std::string& why)
{
    text = TrimControls(text);
    // The Part form reads one number of a colour or point and bypasses the type dispatch below.
    if (form == TTextForm::Part) return TakeSettingPart(row, text, unit, why);
    switch (row.type) {
    case ST::Whole:
    case ST::Enumeration: {
        // Name-set rows take "+"-joined names and name-word rows take one name; neither goes
        // through the range check below.
        if (row.flags & sfNameSet) return TakeNameSetValue(row, text, why);
        if (row.flags & sfNameWord) return TakeNameWordValue(row, text, why);
        const std::optional<int32_t> v = WholeText(text, why);
        if (!v || !SettingValueInRange(row, *v, why)) return std::nullopt;
        return TSettingValue(*v);
    }
    case ST::Number: {
        // The sfDouble flag picks double parsing, and the row's file scale is applied before the
        // range check, so the range always applies to the held value.
        const std::optional<double> v = TakeSettingNumber(text, row.flags & sfDouble, row.fileScale, why);
        if (!v || !SettingValueInRange(row, *v, why)) return std::nullopt;
        return TSettingValue(*v);
    }
    case ST::Truth: {
        const std::optional<bool> v = TruthText(text, why);
        if (!v) return std::nullopt;
        return TSettingValue(*v);
    }
    case ST::Colour:
    case ST::Point: {
        static const char* const rgb[3] = {"r", "g", "b"};
        static const char* const xyz[3] = {"x", "y", "z"};
        std::optional<TVec3> v = TakeLabelledValue(text, row.type == ST::Colour ? rgb : xyz, why);
        // In the Colour255 form each channel is divided by 255 before the range check. An r of
        // 255, for example, is checked and held as 1.0.
        if (v && form == TTextForm::Colour255) {
            constexpr float kInv255 = 1.0f / 255.0f; // the single nearest 1/255
            *v = TVec3{v->x * kInv255, v->y * kInv255, v->z * kInv255, 0};
        }
        if (!v || !SettingValueInRange(row, *v, why)) return std::nullopt;
        return TSettingValue(*v);
    }
    case ST::Text:
        // Any text is taken once it is trimmed; a Text row never refuses.
        return TSettingValue(std::string(text));
    }
    // Reached only for a type value outside the cases above.
    why = "of no type";
    return std::nullopt;
}

bool SettingValueInRange(const TSettingRow& row, const TSettingValue& value, std::string& why)
{
    switch (row.type) {
    case ST::Whole:
    case ST::Enumeration: {
        // A name set was already matched word by word against its names, so no range applies to
        // it.
        if (row.flags & sfNameSet) return true;
        const double v = SettingNumberOf(value);
        // When a row lists its allowed values, a number inside the range but not in the list is
        // refused, and the refusal names the list. A number outside the range falls through to the
        // range message below.
        if (!row.values.empty() && InSettingRange(v, row.min, row.max, false) &&
            std::find(row.values.begin(), row.values.end(), v) == row.values.end()) {
            why = "none of";
            for (const int32_t taken : row.values)
                why += (taken == row.values.front() ? " " : ", ") + std::to_string(taken);
            return false;
        }
        if (InSettingRange(v, row.min, row.max, false)) return true;
        // An Enumeration row with names reports how many names it has and their index range. Other
        // rows report their numeric range through SettingRangeText.
        why = row.names.empty() ? "outside " + SettingRangeText(row)
                                : "none of its " + std::to_string(row.names.size()) + " values (0 to " +
                                      std::to_string(row.names.size() - 1) + ")";
        return false;
    }
    case ST::Number: {
        const double v = SettingNumberOf(value);
        // A single row also refuses a finite double too large for a single, such as 1e39, because
        // float(1e39) is infinite.
        if (!std::isfinite(v) || (SingleRow(row) && !std::isfinite(float(v)))) {
            why = "beyond any number it can hold";
            return false;
        }
        if (InSettingRange(v, row.min, row.max, SingleRow(row))) return true;
        why = "outside " + SettingRangeText(row);
        return false;
    }
    case ST::Colour:
    case ST::Point: {
        const TVec3& v = std::get<TVec3>(value);
        // Each of the three parts is checked against the same bounds, as a single, and the first
        // bad part ends the check.
        for (float c : {v.x, v.y, v.z}) {
            if (!std::isfinite(c)) {
                why = "a part beyond any number it can hold";
                return false;
            }
            if (!InSettingRange(c, row.min, row.max, true)) {
                why = "a part outside " + SettingRangeText(row);
                return false;
            }
        }
        return true;
    }
    case ST::Truth:
    case ST::Text:
        return true;
    }
    return true;
}

bool TypedValueInRange(const TTypedField& field, double v, std::string& why)
{
    // A typed field holds singles unless it is Whole. An infinite end appears as "-Inf" or "+Inf"
    // in the message, and a Whole end as an integer.
    const bool single = field.type != ST::Whole;
    if (!std::isfinite(v) || (single && !std::isfinite(float(v)))) {
        why = "beyond any number it can hold";
        return false;
    }
    if (InSettingRange(v, field.min, field.max, single)) return true;
    auto end = [&](double e) {
        if (std::isinf(e)) return std::string(e < 0 ? "-Inf" : "+Inf");
        return single ? RangeEndText(e, true) : std::to_string(int64_t(e));
    };
    why = "outside " + end(field.min) + " to " + end(field.max) +
          (field.length ? " " + ModelUnitName(field.unit) : std::string());
    return false;
}

std::optional<double> TakeTypedValue(const TTypedField& field, std::string_view text, std::string& why)
{
    // When the field is a length and SplitUnitSuffix finds a unit at the end of the text, that
    // unit replaces the field's own. The number is then converted into the field's unit before the
    // range check.
    std::string t(TrimControls(text));
    TModelUnit from = field.unit;
    if (field.length) {
        TModelUnit typed;
        if (SplitUnitSuffix(t, typed)) from = typed;
    }
    double v = 0;
    if (field.type == ST::Whole) {
        const std::optional<int32_t> w = WholeText(t, why);
        if (!w) return std::nullopt;
        v = *w;
    } else {
        const std::optional<float> f = TypedSingleText(t, why);
        if (!f) return std::nullopt;
        v = *f;
    }
    // The conversion works on the single read, so a whole field's number also passes through float
    // here.
    if (field.length && from != field.unit) v = ConvertLength(float(v), from, field.unit);
    if (!TypedValueInRange(field, v, why)) return std::nullopt;
    return v;
}

std::string RefusedLinesText(const std::string& source, const std::vector<std::string>& lines)
{
    // No refused lines give no message at all. Otherwise each line follows the heading on its own
    // CRLF-separated line.
    if (lines.empty()) return std::string();
    std::string text =
        "These lines of " + source + " could not be read; their settings keep the values they had:";
    for (const std::string& line : lines)
        text += "\r\n" + line;
    return text;
}

bool TKeysTaken::Repeated(std::string_view key, std::string& why) const
{
    // A plain scan, comparing keys without regard to ASCII case. A stored line of 0 means no line
    // number is known, and the reason then omits it.
    for (const auto& [k, line] : taken_)
        if (SameTextAscii(k, key)) {
            why = line > 0 ? "line " + std::to_string(line) + " gave it already" : "given already";
            return true;
        }
    return false;
}

void TKeysTaken::Take(std::string_view key, size_t line)
{
    std::string why;
    // Only the first occurrence of a key is recorded, so a later repeat is reported against the
    // line that gave the key first.
    if (!Repeated(key, why)) taken_.emplace_back(std::string(key), line);
}

std::string SettingValueText(const TSettingRow& row, const TSettingValue& value)
{
    // The value is what remains of the setting line after the key and the three characters the
    // Format functions place between key and value.
    const std::string line = SettingLine(row, value);
    return line.substr(row.key.size() + 3);
}

std::string SettingLine(const TSettingRow& row, const TSettingValue& value)
{
    switch (row.type) {
    case ST::Whole:
        return FormatInt(row.key, int32_t(SettingNumberOf(value)));
    case ST::Enumeration:
        // A name set is written as its "+"-joined text. Other enumerations are written as their
        // index number.
        if (row.flags & sfNameSet) return FormatString(row.key, std::get<std::string>(value));
        return FormatInt(row.key, int32_t(SettingNumberOf(value)));
    case ST::Number: {
        const double held = SettingNumberOf(value);
        // A scaled row writes held / scale with the text ExactNumberText picks among those that
        // TakeSettingNumber reads back to the same single. A held 24 with scale 12, for example,
        // is written as "2".
        if (row.fileScale != 1) {
            const double scale = row.fileScale;
            return FormatString(row.key, ExactNumberText(held / scale, [&row, held](const std::string& t) {
                                    std::string why;
                                    const auto v = TakeSettingNumber(t, false, row.fileScale, why);
                                    return v && *v == double(float(held));
                                }));
        }
        // A double row is written with a text whose double parse equals the held value exactly, so
        // a save and a load keep it unchanged.
        if (row.flags & sfDouble)
            return FormatString(row.key, ExactNumberText(held, [held](const std::string& t) {
                                    std::string why;
                                    return DoubleText(t, why) == std::optional<double>(held);
                                }));
        return FormatFloat(row.key, float(held));
    }
    case ST::Truth:
        return FormatBool(row.key, SettingNumberOf(value) != 0);
    case ST::Colour:
        return FormatRGB(row.key, std::get<TVec3>(value));
    case ST::Point:
        return FormatXYZ(row.key, std::get<TVec3>(value));
    case ST::Text: {
        // a line break in a text would start a line of its own
        std::string s = std::get<std::string>(value);
        // Carriage returns and line feeds become spaces, so a text value always stays on its own
        // single line.
        for (char& c : s)
            if (c == '\r' || c == '\n') c = ' ';
        return FormatString(row.key, s);
    }
    }
    // Reached only for a type outside the cases above; it writes the key with an empty value.
    return FormatString(row.key, "");
}

namespace {

// The settings as their structs start.
TSettingsDocument& StartDocument()
{
    // Structs built once with their own default values, shared by every call. The unit starts at
    // inches and the grass seed at DefaultGrassRandomSeed. Nothing here writes to them; they are
    // only read through the rows' getters.
    static TRenderSettings render;
    static TCameraState camera;
    static TSunState sun;
    static TScene scene;
    static std::atomic<TModelUnit> unit{muInch};
    static uint32_t seed = DefaultGrassRandomSeed;
    static TSettingsDocument doc{render, camera, sun, scene, unit, seed};
    return doc;
}

} // namespace

std::optional<TSettingValue> SettingStartValue(const TSettingRow& row)
{
    // Rows without a getter, such as the window rows, have no start value.
    if (!row.get) return std::nullopt;
    return row.get(StartDocument());
}

double SliderDefault(const TSettingRow& row)
{
    // An explicit slider default wins. Otherwise the row's start value is used, with 0 for a
    // colour or point, and clamped into the slider's range, so a start value outside 1 to 120 on
    // the FOV slider lands on the nearer end.
    if (row.sliderDefault) return *row.sliderDefault;
    const std::optional<TSettingValue> start = SettingStartValue(row);
    const double v = start && !std::holds_alternative<TVec3>(*start) ? SettingNumberOf(*start) : 0;
    return std::clamp(v, SliderMin(row), SliderMax(row));
}

double SliderMin(const TSettingRow& row)
{
    // Without a slider range of its own, a slider spans the row's whole range.
    return row.sliderMin.value_or(row.min);
}

double SliderMax(const TSettingRow& row)
{
    return row.sliderMax.value_or(row.max);
}

// ---------------------------------------------------------------- light channels

std::string IlluminationText(const TRenderSettings& render)
{
    // The words follow a fixed order, whatever order they were read in. Ambient is written as
    // AmbExt for mode 0, AmbInt for mode 1 and Amb otherwise. With ambient and sun flags, mode 1
    // and direct illumination, for example, the text is "AmbInt+Sun+DI". No channels give an empty
    // text.
    std::string text;
    const int32_t f = render.IlluminationFlags;
    if (f & IllumAmb) {
        if (render.AmbientMode == 0)
            text += "+AmbExt";
        else if (render.AmbientMode == 1)
            text += "+AmbInt";
        else
            text += "+Amb";
    }
    if (f & IllumEyeShadow) text += "+EyeShadow";
    if (f & IllumEnv) text += "+Env";
    if (f & IllumPortals) text += "+Portals";
    if (f & IllumLights) text += "+Lights";
    if (f & IllumSun) text += "+Sun";
    if (f & IllumSky) text += "+Sky";
    if (render.DirectIllumination) text += "+DI";
    // Each word was written with a leading "+", so only the first one needs its "+" removed.
    if (!text.empty()) text.erase(0, 1);
    return text;
}

void SetIlluminationText(TRenderSettings& render, std::string_view text)
{
    // the words as the Lighting row took them; the exterior mode wins
    // over the interior one when both are named
    int32_t f = 0;
    bool di = false, ambExt = false, ambInt = false;
    size_t i = 0;
    // Words are compared in lower case, and a word that is none of these is skipped here. For file
    // input, TakeNameSetValue has already refused such words.
    while (!text.empty() && i <= text.size()) {
        size_t end = text.find('+', i);
        if (end == std::string_view::npos) end = text.size();
        const std::string word = LowerAscii(TrimControls(text.substr(i, end - i)));
        if (word == "amb") f |= IllumAmb;
        if (word == "ambext") f |= IllumAmb, ambExt = true;
        if (word == "ambint") f |= IllumAmb, ambInt = true;
        if (word == "eyeshadow") f |= IllumEyeShadow;
        if (word == "env") f |= IllumEnv;
        if (word == "portals") f |= IllumPortals;
        if (word == "lights") f |= IllumLights;
        if (word == "sun") f |= IllumSun;
        if (word == "sky") f |= IllumSky;
        if (word == "di") di = true;
        i = end + 1;
    }
    // The ambient mode changes only when some ambient word was given: 0 for AmbExt, 1 for AmbInt,
    // and 2 for a plain Amb. Without ambient it keeps its old value.
    if (f & IllumAmb) render.AmbientMode = ambExt ? 0 : ambInt ? 1 : 2;
    // The flags and direct illumination are replaced, not merged, so a channel missing from the
    // text is turned off.
    render.IlluminationFlags = f;
    render.DirectIllumination = di;
}

// ---------------------------------------------------------------- saved views

std::span<const TViewPartRow> ViewPartRows()
{
    // Built once. A view part with a setting key copies that setting's type and range, so a view's
    // FOV, for example, is checked like the camera's. Parts without a key are free text.
    static const std::vector<TViewPartRow> rows = [] {
        struct TPart
        {
            std::string_view part, settingKey;
            bool clearsSunOfNew;
        };
        // a view made without a camera of its own has none
        static const TPart parts[] = {
            {"name", "", true},
            {"camera eye", "CameraOrigin", true},
            {"camera dir", "CameraDirection", true},
            {"camera fov", "FOV", false},
            {"camera xray", "AutoHideLevel", false},
            {"camera usesectioncuts", "SectionCuts", false},
            {"shadow", "", false},
        };
        std::vector<TViewPartRow> out;
        for (const TPart& p : parts) {
            if (p.settingKey.empty()) {
                out.push_back({p.part, p.settingKey, ST::Text, 0, 0, p.clearsSunOfNew});
                continue;
            }
            // SettingRow throws if a listed key has no row, and it would do so on the first call
            // to ViewPartRows.
            const TSettingRow& row = SettingRow(p.settingKey);
            out.push_back({p.part, p.settingKey, row.type, row.min, row.max, p.clearsSunOfNew});
        }
        return out;
    }();
    return rows;
}

const TViewPartRow* FindViewPartRow(std::string_view part)
{
    // Part names are compared without regard to ASCII case. Null for a part that is not listed.
    for (const TViewPartRow& p : ViewPartRows())
        if (SameTextAscii(p.part, part)) return &p;
    return nullptr;
}

std::optional<TSettingValue> TakeViewPartValue(const TViewPartRow& part, std::string_view text,
                                               std::string& why)
{
    // A name is taken as trimmed text and is never refused. Other parts follow their setting row's
    // rule.
    if (part.settingKey.empty()) return TSettingValue(std::string(TrimControls(text)));
    return TakeSettingValue(SettingRow(part.settingKey), text, why);
}

std::optional<TViewKey> TakeViewKey(std::string_view key, std::string& why)
{
    // the words of the key, single blanks between them
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < key.size()) {
        // Any byte up to 32 counts as a separator, so tabs and runs of blanks collapse. "scene 3
        // camera   eye" gives the view number 3 and the part "camera eye".
        while (i < key.size() && static_cast<unsigned char>(key[i]) <= 32)
            ++i;
        size_t end = i;
        while (end < key.size() && static_cast<unsigned char>(key[end]) > 32)
            ++end;
        if (end > i) words.push_back(key.substr(i, end - i));
        i = end;
    }
    // At least "scene", a number and one word of a part are needed, and the first word may be in
    // any ASCII case.
    if (words.size() < 3 || !SameTextAscii(words[0], "scene")) {
        why = "no part of a view";
        return std::nullopt;
    }
    std::string numberWhy;
    const std::optional<int32_t> n = WholeText(words[1], numberWhy);
    // A number that is not whole, is below 1 or is above MaxViewNumber is refused before the part
    // is looked at.
    if (!n || *n < 1 || *n > MaxViewNumber) {
        why = "views are numbered 1 to " + std::to_string(MaxViewNumber);
        return std::nullopt;
    }
    std::string part(words[2]);
    for (size_t w = 3; w < words.size(); ++w)
        part += " " + std::string(words[w]);
    const TViewPartRow* row = FindViewPartRow(part);
    if (!row) {
        why = "no part of a view";
        return std::nullopt;
    }
    return TViewKey{*n, row};
}

std::span<const TShadowPart> ShadowParts()
{
    // The labels, in the order the shadow value must give them. Each is paired with the setting
    // whose rule reads its number.
    static const TShadowPart parts[] = {
        {"yr", "Year"},   {"mt", "Month"}, {"dy", "Day"},  {"hr", "Hour"},      {"mn", "Minute"},
        {"sc", "Second"}, {"dst", "DST"},  {"tz", "Zone"}, {"lat", "Latitude"}, {"lng", "Longitude"},
    };
    return parts;
}

std::optional<std::vector<std::string_view>> SplitShadowValue(std::string_view text, std::string& why)
{
    std::vector<std::string_view> values;
    size_t i = 0;
    // Each label must come in turn: the text up to the next colon, trimmed, must equal the
    // expected label. The value is the word after the colon, up to a blank, so "mt : 6" gives "6".
    // A value is not checked here and may be empty when the text ends after a colon.
    for (const TShadowPart& part : ShadowParts()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t end = i;
        while (end < text.size() && text[end] != ':')
            ++end;
        if (end >= text.size() || !SameTextAscii(TrimControls(text.substr(i, end - i)), part.label)) {
            why = "no \"" + std::string(part.label) + ":\" where it belongs";
            return std::nullopt;
        }
        i = end + 1;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t')
            ++end;
        values.push_back(text.substr(i, end - i));
        i = end;
    }
    // Anything but control characters after the last value refuses the whole line.
    if (!TrimControls(text.substr(std::min(i, text.size()))).empty()) {
        why = "more after its \"" + std::string(ShadowParts().back().label) + ":\"";
        return std::nullopt;
    }
    return values;
}

std::optional<TSettingValue> TakeShadowPart(const TShadowPart& part, std::string_view text, std::string& why)
{
    // Truth settings, such as DST, are read here as a whole number 0 or 1, so "1" is taken and
    // "true" is refused. The reason names the part's label.
    const TSettingRow& row = SettingRow(part.settingKey);
    TSettingRow as = row;
    if (row.type == ST::Truth) {
        as.type = ST::Whole;
        as.min = 0;
        as.max = 1;
    }
    std::string partWhy;
    std::optional<TSettingValue> v = TakeSettingValue(as, text, partWhy);
    if (!v) why = "its " + std::string(part.label) + " is " + partWhy;
    return v;
}

void SetShadowPart(TSkpScene& s, const TShadowPart& part, const TSettingValue& value)
{
    // Each label sets its own field of the view, and the number is converted to the field's type;
    // the day, for example, goes through uint16_t. A label that is not listed sets nothing.
    const double n = SettingNumberOf(value);
    const std::string_view label = part.label;
    if (label == "yr") s.Year = uint16_t(n);
    if (label == "mt") s.Month = uint16_t(n);
    if (label == "dy") s.Day = uint16_t(n);
    if (label == "hr") s.Hour = uint16_t(n);
    if (label == "mn") s.Minute = uint16_t(n);
    if (label == "sc") s.Second = uint16_t(n);
    if (label == "dst") s.DST = uint16_t(n);
    if (label == "tz") s.Zone = float(n);
    if (label == "lat") s.Latitude = float(n);
    if (label == "lng") s.Longitude = float(n);
}

// ---------------------------------------------------------------- material fields

namespace {

template <auto M> TSettingValue GetMaterial(const TMaterial& m)
{
    // Reads a material field through its member pointer into the settings value form.
    return ToValue(m.*M);
}
template <auto M> void SetMaterial(TMaterial& m, const TSettingValue& v, TModelUnit)
{
    m.*M = FromValue<std::remove_reference_t<decltype(m.*M)>>(v);
}
template <auto M> TSettingValue GetGrass(const TMaterial& m)
{
    // A material without grass settings reports the values of a default TGrassSettings, so reading
    // never creates them.
    static const TGrassSettings none;
    return ToValue(m.GrassSettings ? (*m.GrassSettings).*M : none.*M);
}
template <auto M> void SetGrass(TMaterial& m, const TSettingValue& v, TModelUnit unit)
{
    // Writing a grass field first creates the material's grass settings, in the given unit, when
    // it has none.
    if (!m.GrassSettings) CreateGrassSettings(m, unit);
    (*m.GrassSettings).*M = FromValue<std::remove_reference_t<decltype((*m.GrassSettings).*M)>>(v);
}

// A material row under construction.
struct TMaterialRowMaker
{
    TMaterialRow row;

    TMaterialRowMaker& Start(double v)
    {
        // An explicit start value, which MaterialStartValue prefers to the value of a new
        // material.
        row.start = v;
        return *this;
    }
    TMaterialRowMaker& Slider(const char* caption, double scale = 1)
    {
        // The slider shows the held value multiplied by `scale`, so Transparency, held from 0 to
        // 1, appears as 0 to 100.
        row.caption = caption;
        row.sliderScale = scale;
        return *this;
    }
    TMaterialRowMaker& SliderRange(double lo, double hi, const char* why)
    {
        row.sliderMin = lo;
        row.sliderMax = hi;
        // SliderRange and SliderDefault both set sliderWhy, so the one called later in the chain
        // leaves its reason.
        row.sliderWhy = why;
        return *this;
    }
    TMaterialRowMaker& SliderDefault(double v, const char* why)
    {
        row.sliderDefault = v;
        row.sliderWhy = why;
        return *this;
    }
    operator TMaterialRow() const { return row; }
};

TMaterialRowMaker FieldOf(std::string_view key, std::string_view definitionKey, TSettingType type, double min,
                          double max, TMaterialScale scale, bool grass,
                          TSettingValue (*get)(const TMaterial&),
                          void (*set)(TMaterial&, const TSettingValue&, TModelUnit))
{
    TMaterialRowMaker m;
    m.row.key = key;
    m.row.definitionKey = definitionKey;
    m.row.type = type;
    m.row.min = min;
    m.row.max = max;
    m.row.scale = scale;
    m.row.grass = grass;
    m.row.get = get;
    m.row.set = set;
    return m;
}
template <auto M>
TMaterialRowMaker MaterialField(std::string_view key, std::string_view definitionKey, TSettingType type,
                                double min, double max, TMaterialScale scale = TMaterialScale::None)
{
    // A material's own field. Its definition key may differ from its settings key or be empty; an
    // empty definition key keeps the field out of definition lookups.
    return FieldOf(key, definitionKey, type, min, max, scale, false, &GetMaterial<M>, &SetMaterial<M>);
}
template <auto M>
TMaterialRowMaker GrassField(std::string_view key, TSettingType type, double min, double max,
                             TMaterialScale scale = TMaterialScale::None)
{
    // A grass field, reached through the material's grass settings with the grass getter and
    // setter.
    return FieldOf(key, key, type, min, max, scale, true, &GetGrass<M>, &SetGrass<M>);
}

// A blade's length or width on the grass frame's sliders, in inches.
constexpr const char* kBladeSizes =
    "the grass frame offers blades of a hundredth of an inch to a hundred inches";

std::vector<TMaterialRow> MakeMaterialRows()
{
    using M = TMaterial;
    using G = TGrassSettings;
    // The bound for fields without a natural limit: the largest single, the same as the settings
    // table's.
    const double any = kFloatMax;
    std::vector<TMaterialRow> rows = {
        MaterialField<&M::UVsRecreated>("RecreateUV", "recreate uv", ST::Truth, 0, 0),
        MaterialField<&M::Emitting>("Emitting", "islight", ST::Truth, 0, 0),
        MaterialField<&M::LowPower>("LowPower", "lowpower", ST::Truth, 0, 0),
        MaterialField<&M::EmitterBrightness>("EmitterBrightness", "emitterbrighness", ST::Number, 0, any,
                                             TMaterialScale::ScaledInDefinition),
        MaterialField<&M::ProjAngle>("ProjAngle", "projangle", ST::Number, 1, 180).Slider("Coverage Angle"),
        MaterialField<&M::EmitterEnabled>("EmitterEnabled", "on", ST::Truth, 0, 0),
        MaterialField<&M::EmitterPower>("EmitterPower", "emitterpower", ST::Number, 0, any,
                                        TMaterialScale::ScaledInBoth)
            .Slider("Intensity/Power")
            .SliderRange(0, 1000000, "the emitter frame offers a million times the plain power at most"),
        MaterialField<&M::EmitterBeamKind>("EmitterBeamKind", "emitterbeamkind", ST::Enumeration, 0, 3),
        MaterialField<&M::EmittingFace>("EmittingFace", "emittingface", ST::Enumeration, 0, 2),
        MaterialField<&M::EnvMapPower>("EnvMapPower", "", ST::Number, 0, any),
        MaterialField<&M::IsEnv>("IsEnv", "", ST::Truth, 0, 0),
        MaterialField<&M::IsBgnd>("IsBgnd", "", ST::Truth, 0, 0),
        MaterialField<&M::IsNormalMap>("IsNormalMap", "", ST::Truth, 0, 0),
        MaterialField<&M::Transparency>("Transparency", "transparency", ST::Number, 0, 1)
            .Slider("Transparency", 100),
        MaterialField<&M::Color>("Color", "color", ST::Colour, 0, MaxColourChannel),
        MaterialField<&M::TrueColor>("TrueColor", "truecolor", ST::Colour, 0, MaxColourChannel),
        MaterialField<&M::DiffusedColor>("DiffusedColor", "", ST::Colour, 0, MaxColourChannel),
        MaterialField<&M::Reflection>("Reflection", "reflection", ST::Number, 0, 1).Slider("Reflection", 100),
        MaterialField<&M::Refraction>("Refraction", "refraction", ST::Number, 0, 5).Slider("Refraction IOR"),
        MaterialField<&M::Shininess>("Shininess", "shininess", ST::Number, 0, 10).Slider("Shininess", 10),
        MaterialField<&M::AdditiveShininess>("AdditiveShininess", "", ST::Truth, 0, 0),
        MaterialField<&M::Glossiness>("Glossiness", "diffuse", ST::Number, 0, 1).Slider("Diffuse", 100),
        MaterialField<&M::SurfaceDepth>("surfacedepth", "", ST::Number, -any, any),
        MaterialField<&M::BumpLevel>("BumpLevel", "bumplevel", ST::Number, -10, 10).Slider("Bump Depth", 10),
        MaterialField<&M::IsPortal>("IsPortal", "isportal", ST::Truth, 0, 0),
        MaterialField<&M::IsGrass>("IsGrass", "isgrass", ST::Truth, 0, 0),
        GrassField<&G::BladeLengthRnd>("BladeLengthRnd", ST::Enumeration, 0, 2),
        GrassField<&G::BladeLengthMin>("BladeLengthMin", ST::Number, 0, any, TMaterialScale::Length)
            .Start(3)
            .Slider("min")
            .SliderRange(0.01, 100, kBladeSizes),
        GrassField<&G::BladeLengthMax>("BladeLengthMax", ST::Number, 0, any, TMaterialScale::Length)
            .Start(4)
            .Slider("max")
            .SliderRange(0.01, 100, kBladeSizes),
        GrassField<&G::BaseWidthMin>("BaseWidthMin", ST::Number, 0, any, TMaterialScale::Length)
            .Start(0.25)
            .Slider("min")
            .SliderRange(0.01, 100, kBladeSizes),
        GrassField<&G::BaseWidthMax>("BaseWidthMax", ST::Number, 0, any, TMaterialScale::Length)
            .Start(0.5)
            .Slider("max")
            .SliderRange(0.01, 100, kBladeSizes),
        GrassField<&G::TiltMin>("TiltMin", ST::Number, -360, 360).Slider("min"),
        GrassField<&G::TiltMax>("TiltMax", ST::Number, -360, 360).Slider("max"),
        GrassField<&G::GravityMinX>("GravityMinX", ST::Number, -180, 180).Slider("X min"),
        GrassField<&G::GravityMaxX>("GravityMaxX", ST::Number, -180, 180).Slider("X max"),
        GrassField<&G::GravityMinY>("GravityMinY", ST::Number, -180, 180).Slider("Y min"),
        GrassField<&G::GravityMaxY>("GravityMaxY", ST::Number, -180, 180).Slider("Y max"),
        GrassField<&G::GravityMinZ>("GravityMinZ", ST::Number, -180, 180).Slider("Z min"),
        GrassField<&G::GravityMaxZ>("GravityMaxZ", ST::Number, -180, 180).Slider("Z max"),
        GrassField<&G::TipCutOff>("TipCutOff", ST::Number, 0, 100).Slider("%"),
        GrassField<&G::Sections>("Sections", ST::Whole, 1, 256).Slider("Blade sections"),
        // a new material's density gives its faces 100,000 blades: its own
        GrassField<&G::BladesPerSqFt>("BladesPerSqFt", ST::Number, 0, any, TMaterialScale::Density)
            .Slider("Blades per sq/area")
            .SliderRange(0.01, 1000000,
                         "the grass frame offers a hundredth to a million blades a square unit")
            .SliderDefault(1, "the grass frame's double click asks for one blade a square unit"),
        GrassField<&G::GravityPull>("GravityPull", ST::Truth, 0, 0),
        MaterialField<&M::TextureFileName>("TextureFileName", "", ST::Text, 0, 0),
        MaterialField<&M::TexturePosX>("TexturePosX", "texture pos x", ST::Number, -any, any)
            .Slider("X Offset")
            .SliderRange(-9999999, 9999999, "the standard frame shifts a texture by less than ten million"),
        MaterialField<&M::TexturePosY>("TexturePosY", "texture pos y", ST::Number, -any, any)
            .Slider("Y Offset")
            .SliderRange(-9999999, 9999999, "the standard frame shifts a texture by less than ten million"),
        MaterialField<&M::TextureRotation>("TextureRotation", "texture rotation", ST::Number, -360, 360)
            .Slider("Rotation")
            .SliderRange(-180, 180, "the standard frame turns a texture by half a turn either way"),
        MaterialField<&M::TextureWidthMult>("TextureWidthMult", "width mult", ST::Number, 0.001, 1000)
            .Slider("Width"),
        MaterialField<&M::TextureHeightMult>("TextureHeightMult", "height mult", ST::Number, 0.001, 1000)
            .Slider("Height"),
        MaterialField<&M::NormalFileName>("NormalFileName", "", ST::Text, 0, 0),
    };
    // the grass keys of a definition file are the same words in lower case
    for (TMaterialRow& row : rows)
        if (row.grass) row.definitionKey = row.key;
    // The grass rows have just had their definition keys set to their settings keys; the vector is
    // then returned for MaterialRows to keep.
    return rows;
}

} // namespace

std::span<const TMaterialRow> MaterialRows()
{
    // Built once on first use, like the settings rows.
    static const std::vector<TMaterialRow> rows = MakeMaterialRows();
    return rows;
}

const TMaterialRow* FindMaterialRow(std::string_view key)
{
    // Keys are compared without regard to ASCII case, and the first match wins. Null when no
    // material field has the key.
    for (const TMaterialRow& row : MaterialRows())
        if (SameTextAscii(row.key, key)) return &row;
    return nullptr;
}

const TMaterialRow& MaterialRow(std::string_view key)
{
    if (const TMaterialRow* row = FindMaterialRow(key)) return *row;
    // Throws, because the program names these keys itself.
    throw std::logic_error("no material field \"" + std::string(key) + "\"");
}

double MaterialStartValue(const TMaterialRow& row)
{
    // An explicit start wins. Otherwise the field is read from a material constructed once with an
    // empty name; a colour or text field gives 0.
    if (row.start) return *row.start;
    static const TMaterial start("");
    return SettingNumberOf(row.get(start));
}

double MaterialSliderMin(const TMaterialRow& row)
{
    // The slider's low end is the range minimum times the slider scale, raised to the slider's own
    // minimum when that is higher. BladeLengthMin, for example, has 0 × 1 and 0.01, so the slider
    // starts at 0.01.
    const double lowest = row.min * row.sliderScale;
    return std::max(lowest, row.sliderMin.value_or(lowest));
}

double MaterialSliderMax(const TMaterialRow& row)
{
    // The high end is the range maximum times the scale, lowered to the slider's own maximum. For
    // Transparency this is 1 × 100 = 100; for BladeLengthMax the largest single is lowered to 100.
    const double highest = row.max * row.sliderScale;
    return std::min(highest, row.sliderMax.value_or(highest));
}

double MaterialSliderDefault(const TMaterialRow& row)
{
    // An explicit slider default wins, else the start value times the slider scale, and either is
    // clamped into the slider's range. BladeLengthMin's start of 3, for example, stays 3.
    const double v = row.sliderDefault.value_or(MaterialStartValue(row) * row.sliderScale);
    return std::clamp(v, MaterialSliderMin(row), MaterialSliderMax(row));
}

const TMaterialRow* FindMaterialDefinitionRow(std::string_view key)
{
    // Empty definition keys are skipped, so fields without one can never match.
    for (const TMaterialRow& row : MaterialRows())
        if (!row.definitionKey.empty() && SameTextAscii(row.definitionKey, key)) return &row;
    return nullptr;
}

namespace {

// A material's field as a settings row of the same type and range, so that
// its values follow the settings' one rule.
TSettingRow AsSettingRow(const TMaterialRow& row)
{
    // The field is seen as a settings row: an enumeration becomes a plain whole number with no
    // names, and the range is copied. The row has no flags, so numbers are checked as singles.
    TSettingRow as;
    as.key = row.key;
    as.type = row.type == ST::Enumeration ? ST::Whole : row.type;
    as.min = row.min;
    as.max = row.max;
    return as;
}

// A number of the field as held, from its text in the form given.
std::optional<double> TakeMaterialNumber(const TMaterialRow& row, std::string_view text, TMaterialForm form,
                                         TModelUnit unit, std::string& why)
{
    // In any form but Held, a length or density is parsed as a double given in inches or square
    // feet and converted into `unit`.
    const bool held = form == TMaterialForm::Held;
    const bool definition = form == TMaterialForm::Definition;
    if (!held && (row.scale == TMaterialScale::Length || row.scale == TMaterialScale::Density)) {
        const std::optional<double> file = PlainDoubleText(text, why);
        if (!file) return std::nullopt;
        return row.scale == TMaterialScale::Length ? double(LengthFromInches(*file, unit))
                                                   : double(DensityFromSquareFeet(*file, unit));
    }
    // In the settings-file form, a ScaledInBoth number is divided by kFilePowerScale and rounded
    // to a single.
    if (!held && !definition && row.scale == TMaterialScale::ScaledInBoth) {
        const std::optional<double> file = PlainDoubleText(text, why);
        if (!file) return std::nullopt;
        return double(float(*file / kFilePowerScale));
    }
    const std::optional<float> f = SingleText(text, why);
    if (!f) return std::nullopt;
    // In the definition form, both ScaledInDefinition and ScaledInBoth fields are divided by
    // kFilePowerScale. Other forms and scales keep the single as it was read.
    const bool scaled = definition && (row.scale == TMaterialScale::ScaledInDefinition ||
                                       row.scale == TMaterialScale::ScaledInBoth);
    return double(scaled ? *f / kFilePowerScale : *f);
}

} // namespace

bool MaterialValueInRange(const TMaterialRow& row, const TSettingValue& held, std::string& why)
{
    // Checks the value by the settings' rule, through the same temporary row that
    // TakeMaterialValue uses.
    return SettingValueInRange(AsSettingRow(row), held, why);
}

std::string MaterialValueText(const TMaterialRow& row, const TSettingValue& held, TModelUnit unit)
{
    // Non-numbers are written by the settings' rule. Numbers depend on the field's scale.
    if (row.type != ST::Number) return SettingValueText(AsSettingRow(row), held);
    const double v = SettingNumberOf(held);
    switch (row.scale) {
    case TMaterialScale::ScaledInBoth:
        // The held power is written multiplied by kFilePowerScale, using a text that reads back in
        // the settings-file form to the same single.
        return ExactNumberText(v * kFilePowerScale, [&](const std::string& t) {
            std::string why;
            const std::optional<double> read =
                TakeMaterialNumber(row, t, TMaterialForm::SettingsFile, unit, why);
            return read && float(*read) == float(v);
        });
    case TMaterialScale::Length:
        // Lengths and densities are written by their own helpers, in inches and square feet
        // measured from `unit`.
        return LengthInInchesText(float(v), unit);
    case TMaterialScale::Density:
        return DensityPerSquareFootText(float(v), unit);
    default:
        // Other numbers are rounded to the single the field holds before they are written.
        return SettingValueText(AsSettingRow(row), double(float(v)));
    }
}

std::optional<TSettingValue> TakeMaterialValue(const TMaterialRow& row, std::string_view text,
                                               TMaterialForm form, TModelUnit unit, std::string& why)
{
    const TSettingRow as = AsSettingRow(row);
    text = TrimControls(text);
    std::optional<TSettingValue> v;
    if (form == TMaterialForm::Numbers || form == TMaterialForm::Packed) {
        // The Numbers and Packed forms give three channels, so only colour fields may use them.
        // Any other field is a mistake in the program and throws.
        if (row.type != ST::Colour) throw std::logic_error("\"" + std::string(row.key) + "\" is no colour");
        const std::optional<TVec3> c =
            form == TMaterialForm::Numbers ? TakeNumbersValue(text, why) : TakePackedColour(text, why);
        if (c) v = *c;
    } else if (row.type != ST::Number) {
        // Non-number fields are parsed and range-checked entirely by the settings' rule.
        return TakeSettingValue(as, text, why);
    } else if (const std::optional<double> n = TakeMaterialNumber(row, text, form, unit, why)) {
        v = *n;
    }
    // Colours from either form and numbers all pass the settings' range check before they are
    // returned.
    if (!v || !SettingValueInRange(as, *v, why)) return std::nullopt;
    return v;
}

} // namespace cx
