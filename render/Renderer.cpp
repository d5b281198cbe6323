// The development of one pixel.
#include "render/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>

#include "render/PlantedBias.h"

namespace cx {

namespace {

// Nearest integer, halves to even; NaN gives 0 (guarded conversion).
inline int32_t Nearest(double v)
{
    return RoundToInt(v);
}

inline int32_t Clamp255(int64_t c)
{
    return c < 0 ? 0 : (c > 255 ? 255 : static_cast<int32_t>(c));
}

// Floor of a / 256 for any sign of a.
inline int32_t FloorDiv256(int64_t a)
{
    return static_cast<int32_t>(a >= 0 ? a / 256 : -((-a + 255) / 256));
}

// The first development step of one channel: power 1/gamma, the intensity
// factor, then the byte.
inline int32_t DevelopChannel(float v, float invGamma, float mult, bool performanceMode)
{
    if (v != 0.0f)
        v = static_cast<float>(std::exp(static_cast<double>(plant::Scaled(invGamma, plant::kGamma)) *
                                        std::log(static_cast<double>(v))));
    if (!performanceMode) v *= mult;
    return Clamp255(Nearest(static_cast<double>(v * 255.0f)));
}

// That step never falls as its input grows (for a positive gamma and
// factor), so it is the number of byte thresholds an input reaches, and a
// comparison or two are cheaper than a logarithm and an exponential. The
// thresholds are found with the step itself, so the bytes are the same.
inline float FloatOfBits(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

inline uint32_t BitsOfFloat(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

} // namespace

struct TDevelopTable
{
    static constexpr uint32_t kLowBits = TPixelDeveloper::kLowBits;
    static constexpr int kSliceShift = TPixelDeveloper::kSliceShift;
    static constexpr uint32_t kSlices = (TPixelDeveloper::kHighBits - kLowBits) >> kSliceShift;
    using TSlice = TPixelDeveloper::TSlice;

    TDevelopParams params; // the first step's values it was made for
    // [k]: the least non-negative input whose byte is k or more (k >= 1);
    // [256] is infinity, so no input steps past 255
    float threshold[257];
    TSlice slice[kSlices];
    bool oneStep = true;

    int32_t Search(float v) const
    {
        int32_t c = 0;
        // without branches: the comparisons' outcomes are as good as random
        for (int32_t step = 128; step > 0; step >>= 1)
            c += step & -static_cast<int32_t>(threshold[c + step] <= v);
        return c;
    }

    // v non-negative and finite
    int32_t Develop(float v) const
    {
        const uint32_t i = (BitsOfFloat(v) - kLowBits) >> kSliceShift;
        if (i >= kSlices) return v < threshold[1] ? 0 : Search(v);
        int32_t c = slice[i].start;
        while (threshold[c + 1] <= v)
            ++c;
        return c;
    }

    static bool SameFirstStep(const TDevelopParams& a, const TDevelopParams& b)
    {
        return a.invGamma == b.invGamma && a.intensityMult == b.intensityMult &&
               a.performanceMode == b.performanceMode;
    }

    static std::shared_ptr<const TDevelopTable> Make(const TDevelopParams& p)
    {
        auto t = std::make_shared<TDevelopTable>();
        t->params = p;
        t->params.Table = nullptr;
        // bit patterns of the non-negative finite floats order like their values
        t->threshold[0] = 0.0f;
        for (int k = 1; k < 256; ++k) {
            uint32_t lo = k > 1 ? BitsOfFloat(t->threshold[k - 1]) : 0u, hi = TPixelDeveloper::kInfinityBits;
            // least bits in [lo, hi] reaching k; hi (infinity) stands for "never"
            while (lo < hi) {
                const uint32_t mid = lo + (hi - lo) / 2;
                if (DevelopChannel(FloatOfBits(mid), p.invGamma, p.intensityMult, p.performanceMode) >= k)
                    hi = mid;
                else
                    lo = mid + 1;
            }
            t->threshold[k] = FloatOfBits(lo);
        }
        t->threshold[256] = std::numeric_limits<float>::infinity();
        for (uint32_t i = 0; i < kSlices; ++i) {
            const uint32_t first = kLowBits + (i << kSliceShift);
            const uint32_t last = first + (1u << kSliceShift) - 1;
            const int32_t c = t->Search(FloatOfBits(first));
            t->slice[i] = {t->threshold[c + 1], c};
            if (t->Search(FloatOfBits(last)) > c + 1) t->oneStep = false;
        }
        return t;
    }

    static bool Possible(const TDevelopParams& p)
    {
        const float mult = p.performanceMode ? 1.0f : p.intensityMult;
        return p.invGamma > 0.0f && p.invGamma < 1e30f && mult > 0.0f && mult < 1e30f;
    }
};

std::shared_ptr<const TDevelopTable> MakeDevelopTable(const TDevelopParams& p)
{
    return TDevelopTable::Possible(p) ? TDevelopTable::Make(p) : nullptr;
}

bool DevelopTableFits(const TDevelopTable& table, const TDevelopParams& p)
{
    return TDevelopTable::SameFirstStep(table.params, p);
}

namespace {

// The values' own table when it fits them, else one made for them.
std::shared_ptr<const TDevelopTable> TableFor(const TDevelopParams& p)
{
    if (p.Table && DevelopTableFits(*p.Table, p)) return p.Table;
    return MakeDevelopTable(p);
}

// each integer step at its neutral value leaves every channel as it is
bool NeutralSteps(const TDevelopParams& p)
{
    return p.performanceMode ||
           (p.saturation == 256 && p.brightness == 256 && p.contrast == 1.0f && p.exposure == 0.0f);
}

} // namespace

TPixelDeveloper::TPixelDeveloper(const TDevelopParams& p) : params_(p), table_(TableFor(p))
{
    params_.Table = nullptr;
    if (table_) {
        slices_ = table_->slice;
        oneStep_ = table_->oneStep;
    }
    neutral_ = NeutralSteps(p);
}

TPixelDeveloper::TPixelDeveloper(const TDevelopParams& p, TExact) : params_(p)
{
    params_.Table = nullptr;
    neutral_ = NeutralSteps(p);
}

TPixelDeveloper::~TPixelDeveloper() = default;

int32_t TPixelDeveloper::ChannelSlow(float v) const
{
    // negative, infinite and NaN inputs take the step itself
    if (table_ && BitsOfFloat(v) < kInfinityBits) return table_->Develop(v);
    return DevelopChannel(v, params_.invGamma, params_.intensityMult, params_.performanceMode);
}

void TPixelDeveloper::PostProcess(int32_t c[3]) const
{
    const TDevelopParams& p = params_;
    // saturation around the grey of the three channels
    const int64_t s = p.saturation;
    if (s != 256) {
        const int32_t grey = (c[0] + c[1] + c[2]) / 3;
        const int32_t base = grey - FloorDiv256((grey + 1) * s);
        for (int i = 0; i < 3; ++i)
            c[i] = Clamp255(base + FloorDiv256((c[i] + 1) * s));
    }
    // brightness (in 64 bits: b may be any 32-bit integer)
    const int64_t b = p.brightness;
    if (b != 256)
        for (int i = 0; i < 3; ++i)
            c[i] = Clamp255((256 - b + c[i] * b) / 256);
    // contrast about 170
    if (p.contrast != 1.0f)
        for (int i = 0; i < 3; ++i)
            c[i] = Clamp255(Nearest(static_cast<double>(static_cast<float>(c[i] - 170) * p.contrast)) + 170);
    // exposure: keeps 0 and 255 fixed
    const float e = plant::Scaled(p.exposure, plant::kExposure);
    for (int i = 0; i < 3 && e != 0.0f; ++i) {
        const float x = (static_cast<float>(c[i]) / -128.0f) * (e / 128.0f);
        const int32_t z = Nearest(256.0 * (1.0 - std::exp(static_cast<double>(x))));
        if (e >= 0.0f)
            c[i] = c[i] + FloorDiv256(static_cast<int64_t>(z) * (255 - c[i]));
        else
            c[i] = c[i] - FloorDiv256(static_cast<int64_t>(-z) * (255 - c[i]));
        c[i] = Clamp255(c[i]);
    }
}

uint32_t DevelopPixel(const TDevelopParams& p, const TVec4& sum, int32_t count)
{
    return TPixelDeveloper(p, TPixelDeveloper::TExact{})(sum, count);
}

} // namespace cx
