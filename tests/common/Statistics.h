#pragma once
// Statistical checks of the engine's samplers and estimators, so that a test
// states a density or an expected value and a significance level instead of
// a hand-picked tolerance:
//  - ChiSquare2D: samples of a 2-D sampler against its density, integrated
//    numerically over the cells of a histogram;
//  - ChiSquareDiscrete: counts of a discrete choice against its probabilities;
//  - KolmogorovSmirnov: 1-D samples against a distribution function;
//  - MeanZTest: the mean of samples against an expected value, with the
//    standard error taken from the samples' own variance;
//  - SumOfSquaresZ: the z-values of many such means together against their
//    chi-square distribution (ScaledChiSquareTail where they are not
//    independent);
//  - BernsteinMeans: two means of samples within a known range, also where
//    rare samples make the normal approximation fail.
// Every check takes the significance level of the whole test and the number
// of checks the test makes, and corrects the level of each (Sidak), so that
// a test of many checks fails by chance no more often than one of a single
// check. The tests draw with fixed seeds, so a result never changes between
// runs; the level says how unlikely a correct sampler is to fail.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cx::testing::stats {

// The statistical tests (long renders measured against references) run in
// the normal build only: under the sanitizers they would take many times as
// long and reach no code the other tests do not.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#define CX_SKIP_STATISTICS_UNDER_SANITIZERS()                                                                \
    do {                                                                                                     \
        if (::cx::testing::stats::kSanitizedBuild)                                                           \
            GTEST_SKIP() << "a statistical test: the normal build runs it";                                  \
    } while (false)

struct TCheck
{
    bool passed = false;
    double pValue = 0; // the probability of a result this far off by chance
    double statistic = 0;
    std::string detail;
    explicit operator bool() const { return passed; }
};

// The level of one of `checks` checks for a family-wise level `alpha`.
inline double CorrectedLevel(double alpha, int checks)
{
    if (checks <= 1) return alpha;
    return 1.0 - std::pow(1.0 - alpha, 1.0 / static_cast<double>(checks));
}

// The regularised upper incomplete gamma function Q(a, x): a series below
// a + 1, a continued fraction (modified Lentz) above.
inline double GammaQ(double a, double x)
{
    if (!(x > 0.0)) return 1.0;
    const double lnFront = a * std::log(x) - x - std::lgamma(a);
    if (x < a + 1.0) {
        double term = 1.0 / a, sum = term;
        for (int n = 1; n < 100000; ++n) {
            term *= x / (a + n);
            sum += term;
            if (std::fabs(term) < std::fabs(sum) * 1e-15) break;
        }
        return std::max(0.0, 1.0 - sum * std::exp(lnFront));
    }
    constexpr double kTiny = 1e-300;
    double b = x + 1.0 - a, c = 1.0 / kTiny, d = 1.0 / b, h = d;
    for (int i = 1; i < 100000; ++i) {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < kTiny) d = kTiny;
        c = b + an / c;
        if (std::fabs(c) < kTiny) c = kTiny;
        d = 1.0 / d;
        const double step = d * c;
        h *= step;
        if (std::fabs(step - 1.0) < 1e-15) break;
    }
    return std::min(1.0, std::exp(lnFront) * h);
}

// P(X >= stat) for a chi-square variable of `dof` degrees of freedom.
inline double ChiSquarePValue(double stat, int dof)
{
    return GammaQ(0.5 * dof, 0.5 * stat);
}

// A statistic against the upper tail of its chi-square distribution of
// `dof` degrees of freedom; `what` and `over` name them in the detail.
inline TCheck ChiSquareTail(double stat, int dof, double alpha, int checks, const char* what,
                            const char* over)
{
    TCheck r;
    r.statistic = stat;
    r.pValue = ChiSquarePValue(stat, dof);
    const double level = CorrectedLevel(alpha, checks);
    r.passed = r.pValue >= level;
    std::ostringstream s;
    s << what << " " << stat << " over " << dof << " " << over << ": p = " << r.pValue << " (level " << level
      << ")";
    r.detail = s.str();
    return r;
}

// Pearson's statistic over cells of observed and expected counts. Cells
// expected to hold fewer than `minExpected` are pooled into one, so that the
// statistic keeps its chi-square distribution; an observation where nothing
// is expected fails the check outright.
inline TCheck ChiSquareCounts(const std::vector<double>& observed, const std::vector<double>& expected,
                              double alpha, int checks, double minExpected = 5.0)
{
    TCheck r;
    std::vector<size_t> order(observed.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return expected[a] < expected[b]; });
    double pooledObs = 0, pooledExp = 0, stat = 0;
    int cells = 0;
    for (size_t i : order) {
        if (expected[i] <= 0.0) {
            if (observed[i] > 0.0) {
                std::ostringstream s;
                s << "cell " << i << " holds " << observed[i] << " samples where the density is 0";
                r.detail = s.str();
                return r;
            }
            continue;
        }
        if (expected[i] < minExpected) {
            pooledObs += observed[i];
            pooledExp += expected[i];
            continue;
        }
        const double d = observed[i] - expected[i];
        stat += d * d / expected[i];
        ++cells;
    }
    if (pooledExp > 0.0) {
        // the pooled cells count as one
        const double d = pooledObs - pooledExp;
        stat += d * d / pooledExp;
        ++cells;
    }
    const int dof = std::max(cells - 1, 1);
    return ChiSquareTail(stat, dof, alpha, checks, "chi-square", "degrees of freedom");
}

// A rectangle of the plane a 2-D sampler draws in.
struct TDomain2D
{
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
};

// Samples (x, y) against the density pdf(x, y) over the domain (it should
// integrate to 1 there; the sampler's draws outside the domain count as
// misses of a cell expected empty). Each of the nx x ny cells' probability is
// the density integrated by the midpoint rule on a sub-grid of sub x sub
// points, fine enough for densities with an edge through a cell.
inline TCheck ChiSquare2D(const std::vector<std::pair<double, double>>& samples,
                          const std::function<double(double, double)>& pdf, const TDomain2D& domain, int nx,
                          int ny, double alpha, int checks, int sub = 16)
{
    const size_t cellCount = static_cast<size_t>(nx) * static_cast<size_t>(ny) + 1; // the last: outside
    std::vector<double> observed(cellCount, 0.0), expected(cellCount, 0.0);
    const double w = (domain.x1 - domain.x0) / nx, h = (domain.y1 - domain.y0) / ny;
    for (const auto& [x, y] : samples) {
        const double fx = (x - domain.x0) / w, fy = (y - domain.y0) / h;
        size_t cell = cellCount - 1;
        if (fx >= 0 && fy >= 0 && fx <= nx && fy <= ny) {
            const int ix = std::min(static_cast<int>(fx), nx - 1),
                      iy = std::min(static_cast<int>(fy), ny - 1);
            cell = static_cast<size_t>(iy) * static_cast<size_t>(nx) + static_cast<size_t>(ix);
        }
        observed[cell] += 1.0;
    }
    const double n = static_cast<double>(samples.size());
    for (int iy = 0; iy < ny; ++iy)
        for (int ix = 0; ix < nx; ++ix) {
            double sum = 0;
            for (int sy = 0; sy < sub; ++sy)
                for (int sx = 0; sx < sub; ++sx)
                    sum +=
                        pdf(domain.x0 + w * (ix + (sx + 0.5) / sub), domain.y0 + h * (iy + (sy + 0.5) / sub));
            expected[static_cast<size_t>(iy) * static_cast<size_t>(nx) + static_cast<size_t>(ix)] =
                n * sum * w * h / (static_cast<double>(sub) * sub);
        }
    return ChiSquareCounts(observed, expected, alpha, checks);
}

// Counts of each choice against its probability.
inline TCheck ChiSquareDiscrete(const std::vector<uint64_t>& counts, const std::vector<double>& probability,
                                double alpha, int checks)
{
    double n = 0;
    for (uint64_t c : counts)
        n += static_cast<double>(c);
    std::vector<double> observed(counts.size()), expected(counts.size());
    for (size_t i = 0; i < counts.size(); ++i) {
        observed[i] = static_cast<double>(counts[i]);
        expected[i] = n * (i < probability.size() ? probability[i] : 0.0);
    }
    return ChiSquareCounts(observed, expected, alpha, checks);
}

// The Kolmogorov distribution's tail P(K >= lambda).
inline double KolmogorovTail(double lambda)
{
    if (lambda < 0.2) return 1.0;
    double sum = 0;
    for (int k = 1; k <= 100; ++k) {
        const double term = std::exp(-2.0 * k * k * lambda * lambda);
        sum += (k % 2 == 1 ? 2.0 : -2.0) * term;
        if (term < 1e-16) break;
    }
    return std::clamp(sum, 0.0, 1.0);
}

// Samples against the distribution function cdf: the largest distance
// between the samples' step function and cdf, and its probability (with
// Stephens' correction for finite sample counts).
inline TCheck KolmogorovSmirnov(std::vector<double> samples, const std::function<double(double)>& cdf,
                                double alpha, int checks)
{
    TCheck r;
    std::sort(samples.begin(), samples.end());
    const double n = static_cast<double>(samples.size());
    double d = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double f = cdf(samples[i]);
        d = std::max({d, f - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - f});
    }
    const double sn = std::sqrt(n);
    r.statistic = d;
    r.pValue = KolmogorovTail((sn + 0.12 + 0.11 / sn) * d);
    const double level = CorrectedLevel(alpha, checks);
    r.passed = r.pValue >= level;
    std::ostringstream s;
    s << "Kolmogorov-Smirnov distance " << d << " over " << samples.size() << " samples: p = " << r.pValue
      << " (level " << level << ")";
    r.detail = s.str();
    return r;
}

// The two-sided tail of the standard normal distribution, P(|Z| >= z).
inline double NormalTwoSided(double z)
{
    return std::erfc(std::fabs(z) / std::sqrt(2.0));
}

// A mean against an expected value: z = (mean - expected) / standard error,
// the error from the variance of the samples (`varianceOfMean`, the variance
// of the mean itself, already divided by the sample count). A mean with no
// spread at all must equal the expected value up to `exactTolerance`.
inline TCheck MeanZ(double mean, double varianceOfMean, double expected, double alpha, int checks,
                    double exactTolerance = 1e-6)
{
    TCheck r;
    const double level = CorrectedLevel(alpha, checks);
    std::ostringstream s;
    if (!(varianceOfMean > 0.0)) {
        r.passed = std::fabs(mean - expected) <= exactTolerance * std::max(1.0, std::fabs(expected));
        r.pValue = r.passed ? 1.0 : 0.0;
        s << "mean " << mean << " without spread, expected " << expected;
        r.detail = s.str();
        return r;
    }
    const double z = (mean - expected) / std::sqrt(varianceOfMean);
    r.statistic = z;
    r.pValue = NormalTwoSided(z);
    r.passed = r.pValue >= level;
    s << "mean " << mean << ", expected " << expected << ": z = " << z << ", p = " << r.pValue << " (level "
      << level << ")";
    r.detail = s.str();
    return r;
}

// The sum of the squares of `count` z-values (see MeanZ) against its
// chi-square distribution of `count` degrees of freedom, upper tail: a bias
// shared by many checks, each too small to fail its own, makes the sum too
// large.
inline TCheck SumOfSquaresZ(double sumOfSquares, int count, double alpha, int checks)
{
    return ChiSquareTail(sumOfSquares, std::max(count, 1), alpha, checks, "sum of z^2", "values");
}

// Two means of samples that lie within a range of width `bound` against
// each other, by Bernstein's inequality rather than the normal
// approximation: P(|difference| >= t) <= 2 exp(-(t^2 / 2) / (V + M t / 3)),
// V the variance of the difference and M the largest share one sample can
// move it by (bound over the smaller sample count). It holds for any
// distribution within the range, so a rare sample far from the rest (one of
// a few thousand) does not fail it where a z-test of a few dozen samples
// would. Without variance or range the means must be equal up to
// `exactTolerance` (relative).
inline TCheck BernsteinMeans(double difference, double variance, double largestStep, double alpha, int checks,
                             double exactTolerance, double scale)
{
    TCheck r;
    const double level = CorrectedLevel(alpha, checks);
    const double t = std::fabs(difference);
    std::ostringstream s;
    if (!(variance > 0.0) && !(largestStep > 0.0)) {
        r.passed = t <= exactTolerance * std::max(1.0, std::fabs(scale));
        r.pValue = r.passed ? 1.0 : 0.0;
        s << "difference " << difference << " without spread";
        r.detail = s.str();
        return r;
    }
    r.statistic = variance > 0.0 ? difference / std::sqrt(variance) : 0.0;
    r.pValue = std::min(1.0, 2.0 * std::exp(-0.5 * t * t / (variance + largestStep * t / 3.0)));
    r.passed = r.pValue >= level;
    s << "difference " << difference << " (standard error " << std::sqrt(variance)
      << ", one sample moves it by up to " << largestStep << "): p <= " << r.pValue << " (level " << level
      << ")";
    r.detail = s.str();
    return r;
}

// A statistic that is `scale` times a chi-square variable of `dof` degrees
// of freedom (not necessarily whole), upper tail.
inline TCheck ScaledChiSquareTail(double stat, double scale, double dof, double alpha, int checks,
                                  const char* what)
{
    TCheck r;
    r.statistic = stat;
    r.pValue = GammaQ(0.5 * dof, 0.5 * stat / scale);
    const double level = CorrectedLevel(alpha, checks);
    r.passed = r.pValue >= level;
    std::ostringstream s;
    s << what << " " << stat << " (" << scale << " x chi-square of " << dof
      << " degrees of freedom): p = " << r.pValue << " (level " << level << ")";
    r.detail = s.str();
    return r;
}

// The mean of the samples against an expected value (see MeanZ).
inline TCheck MeanZTest(const std::vector<double>& samples, double expected, double alpha, int checks)
{
    const double n = static_cast<double>(samples.size());
    double mean = 0;
    for (double v : samples)
        mean += v;
    mean /= n;
    double ss = 0;
    for (double v : samples)
        ss += (v - mean) * (v - mean);
    const double variance = n > 1 ? ss / (n - 1) : 0.0;
    return MeanZ(mean, variance / n, expected, alpha, checks);
}

} // namespace cx::testing::stats
