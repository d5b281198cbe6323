#include "text/RegexHelpers.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace cx {

struct TCompiledPattern
{
    pcre2_code* code = nullptr;
    uint32_t captureCount = 0;
    ~TCompiledPattern()
    {
        if (code) pcre2_code_free(code);
    }
};

namespace {

constexpr uint32_t kStandardOptions = PCRE2_CASELESS | PCRE2_DOLLAR_ENDONLY;

std::string ErrorText(int code)
{
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(code, buf, sizeof buf);
    if (n < 0) return "error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

std::shared_ptr<const TCompiledPattern> CompilePattern(std::string_view pattern, bool greedy)
{
    pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
    if (!ctx) throw ERegExpr("TRegExpr: out of memory");
    // CR, LF and CR LF all end a line, so "." matches none of them.
    pcre2_set_newline(ctx, PCRE2_NEWLINE_ANYCRLF);
    int err = 0;
    PCRE2_SIZE errOffset = 0;
    uint32_t options = kStandardOptions | (greedy ? 0u : PCRE2_UNGREEDY);
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                     &err, &errOffset, ctx);
    pcre2_compile_context_free(ctx);
    if (!code)
        throw ERegExpr("TRegExpr compile: " + ErrorText(err) + " at offset " + std::to_string(errOffset) +
                       " in \"" + std::string(pattern) + "\"");
    auto compiled = std::make_shared<TCompiledPattern>();
    compiled->code = code;
    // JIT is an optimisation only: where it is unavailable the interpreter runs.
    (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &compiled->captureCount);
    return compiled;
}

// Compiled patterns are shared by the whole process, behind a lock. Each
// engine keeps its own references to the patterns it ran, so the readers,
// which set one of a few dozen patterns for every line, find the code without
// a lock and without touching a reference count other threads share. Both
// maps are bounded: patterns may be built from data.
constexpr size_t kMaxCached = 4096;
constexpr size_t kMaxEngineCached = 256;

std::mutex gCacheMutex;
std::unordered_map<std::string, std::shared_ptr<const TCompiledPattern>> gCache;

std::shared_ptr<const TCompiledPattern> LookupPattern(const std::string& pattern, bool greedy)
{
    std::string key;
    key.reserve(pattern.size() + 1);
    key.push_back(greedy ? 'g' : 'u');
    key.append(pattern);
    {
        std::lock_guard lock(gCacheMutex);
        if (auto it = gCache.find(key); it != gCache.end()) return it->second;
    }
    auto compiled = CompilePattern(pattern, greedy);
    std::lock_guard lock(gCacheMutex);
    if (gCache.size() >= kMaxCached) gCache.clear();
    auto [it, inserted] = gCache.emplace(std::move(key), compiled);
    return it->second; // another thread may have won: use its code
}

// Per-thread match context with a JIT stack larger than the default 32 KiB,
// so long lines with backtracking groups do not run out of it.
struct ThreadMatchContext
{
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* stack = nullptr;
    ThreadMatchContext()
    {
        context = pcre2_match_context_create(nullptr);
        stack = pcre2_jit_stack_create(32 * 1024, 2 * 1024 * 1024, nullptr);
        if (context && stack) pcre2_jit_stack_assign(context, nullptr, stack);
    }
    ~ThreadMatchContext()
    {
        if (stack) pcre2_jit_stack_free(stack);
        if (context) pcre2_match_context_free(context);
    }
};
thread_local ThreadMatchContext tMatchContext;

// The engine of the operations that take none ("a fresh engine"). Those
// operations leave it in the standard state, so reusing it is invisible.
TRegExpr& ThreadEngine()
{
    thread_local TRegExpr engine;
    return engine;
}

} // namespace

thread_local TRegExpr LoaderRegex;
thread_local TStringList LoaderMatches;

void ClearRegexCache()
{
    std::lock_guard lock(gCacheMutex);
    gCache.clear();
}

// Looked up by string_view, so a hit allocates nothing.
struct PatternHash
{
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct TEngineCache
{
    std::unordered_map<std::string, std::shared_ptr<const TCompiledPattern>, PatternHash, std::equal_to<>>
        map[2]; // [greedy]
};

// --- TRegExpr -----------------------------------------------------------------------

TRegExpr::TRegExpr() = default;

TRegExpr::~TRegExpr()
{
    if (matchData_) pcre2_match_data_free(static_cast<pcre2_match_data*>(matchData_));
}

TRegExpr::TRegExpr(TRegExpr&& other) noexcept
{
    *this = std::move(other);
}

TRegExpr& TRegExpr::operator=(TRegExpr&& other) noexcept
{
    if (this != &other) {
        if (matchData_) pcre2_match_data_free(static_cast<pcre2_match_data*>(matchData_));
        expression_ = std::move(other.expression_);
        greedy_ = other.greedy_;
        dirty_ = other.dirty_;
        code_ = other.code_;
        cache_ = std::move(other.cache_);
        other.code_ = nullptr;
        matchData_ = other.matchData_;
        matchDataPairs_ = other.matchDataPairs_;
        subject_ = std::move(other.subject_);
        matched_ = other.matched_;
        other.matchData_ = nullptr;
        other.matchDataPairs_ = 0;
        other.matched_ = false;
    }
    return *this;
}

void TRegExpr::SetExpression(std::string_view pattern)
{
    if (code_ && !dirty_ && pattern == expression_) return;
    expression_.assign(pattern);
    dirty_ = true;
    matched_ = false;
}

void TRegExpr::SetModifierG(bool greedy)
{
    // The last match stays readable; the next Exec compiles again.
    if (greedy == greedy_) return;
    greedy_ = greedy;
    dirty_ = true;
}

void TRegExpr::Reset()
{
    expression_.clear();
    greedy_ = true;
    dirty_ = false;
    code_ = nullptr;
    subject_.clear();
    matched_ = false;
}

void TRegExpr::Compile()
{
    if (!cache_) cache_ = std::make_unique<TEngineCache>();
    auto& map = cache_->map[greedy_ ? 1 : 0];
    auto it = map.find(std::string_view(expression_));
    if (it == map.end()) {
        code_ = nullptr; // may point into the map about to be emptied
        if (map.size() >= kMaxEngineCached) map.clear();
        it = map.emplace(expression_, LookupPattern(expression_, greedy_)).first;
    }
    code_ = it->second.get();
    dirty_ = false;
    uint32_t pairs = code_->captureCount + 1;
    if (!matchData_ || matchDataPairs_ < pairs) {
        if (matchData_) pcre2_match_data_free(static_cast<pcre2_match_data*>(matchData_));
        uint32_t size = pairs < 16 ? 16 : pairs;
        matchData_ = pcre2_match_data_create(size, nullptr);
        if (!matchData_) throw ERegExpr("TRegExpr: out of memory");
        matchDataPairs_ = size;
        matched_ = false;
    }
}

int32_t TRegExpr::SubExprMatchCount()
{
    if (!code_ || dirty_) Compile();
    return code_ ? static_cast<int32_t>(code_->captureCount) : 0;
}

bool TRegExpr::Exec(std::string_view text)
{
    matched_ = false;
    if (!code_ || dirty_) Compile();
    // Keep a copy: groups are read after the caller's text may be gone.
    subject_.assign(text);
    auto* md = static_cast<pcre2_match_data*>(matchData_);
    auto run = [&](uint32_t options) {
        return pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject_.data()), subject_.size(), 0,
                           options, md, tMatchContext.context);
    };
    int rc = run(0);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = run(PCRE2_NO_JIT);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) throw ERegExpr("TRegExpr exec: " + ErrorText(rc));
    matched_ = true;
    return true;
}

std::string_view TRegExpr::MatchView(int32_t i) const
{
    if (!matched_ || !code_ || i < 0 || static_cast<uint32_t>(i) > code_->captureCount) return {};
    auto* md = static_cast<pcre2_match_data*>(matchData_);
    if (static_cast<uint32_t>(i) >= pcre2_get_ovector_count(md)) return {};
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    PCRE2_SIZE start = ov[2 * i], end = ov[2 * i + 1];
    if (start == PCRE2_UNSET || end == PCRE2_UNSET || end < start || end > subject_.size()) return {};
    return std::string_view(subject_).substr(start, end - start);
}

std::string TRegExpr::Match(int32_t i) const
{
    return std::string(MatchView(i));
}

// --- operations ----------------------------------------------------------------------------

bool RegexMatches(std::string_view text, std::string_view pattern)
{
    TRegExpr& engine = ThreadEngine();
    engine.SetExpression(pattern);
    return engine.Exec(text);
}

bool RegexExec(TRegExpr& engine, std::string_view text, std::string_view pattern)
{
    engine.SetExpression(pattern);
    return engine.Exec(text);
}

bool RegexSplitPair(std::string_view text, std::string_view pattern, std::string& first, std::string& second)
{
    first.clear();
    second.clear();
    TRegExpr& engine = ThreadEngine();
    engine.SetExpression(pattern);
    if (!engine.Exec(text)) return false;
    first = engine.Match(1);
    second = engine.Match(2);
    return true;
}

bool RegexGroup(TRegExpr& engine, std::string_view text, std::string_view pattern, std::string& group,
                int32_t n)
{
    group.clear();
    engine.SetExpression(pattern);
    if (!engine.Exec(text)) return false;
    group = engine.Match(n);
    return true;
}

bool RegexCapture(std::string_view text, std::string_view pattern, std::string& group, int32_t n)
{
    return RegexGroup(ThreadEngine(), text, pattern, group, n);
}

bool RegexCollect(TRegExpr& engine, TStringList& list, std::string_view text, std::string_view pattern,
                  bool greedy)
{
    list.clear();
    struct GreedyAgain
    {
        TRegExpr& e;
        ~GreedyAgain() { e.SetModifierG(true); }
    } restore{engine};
    if (!greedy) engine.SetModifierG(false);
    engine.SetExpression(pattern);
    if (!engine.Exec(text)) return false;
    int32_t groups = engine.SubExprMatchCount();
    if (groups == 0) {
        list.push_back(engine.Match(0));
    } else {
        for (int32_t i = 1; i <= groups; ++i)
            list.push_back(engine.Match(i));
    }
    return true;
}

} // namespace cx
