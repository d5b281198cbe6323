#pragma once
// Regular-expression helpers over PCRE2 (8-bit, byte mode).
//
// Every engine matches case-insensitively (ASCII letters), greedily unless
// switched, with "." never matching CR or LF, "^"/"$" only at the ends of the
// text, and white space in a pattern significant. Patterns are compiled once
// per process (JIT where available) and shared read-only between threads; an
// engine (TRegExpr) holds its own match data and belongs to one thread at a
// time. The operations that take no engine use one private to the calling
// thread, so they are safe from any thread.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cx {

using TStringList = std::vector<std::string>;

// An invalid pattern or a failing match (resource limits) raises this.
class ERegExpr : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

struct TCompiledPattern; // shared compiled code, private to the implementation
struct TEngineCache;     // an engine's own map of the patterns it ran

class TRegExpr
{
  public:
    TRegExpr();
    ~TRegExpr();
    TRegExpr(const TRegExpr&) = delete;
    TRegExpr& operator=(const TRegExpr&) = delete;
    TRegExpr(TRegExpr&&) noexcept;
    TRegExpr& operator=(TRegExpr&&) noexcept;

    // The pattern to run; compiled (or taken from the cache) on the next Exec.
    void SetExpression(std::string_view pattern);
    const std::string& Expression() const { return expression_; }

    // The g modifier: greedy repetition (on by default).
    bool ModifierG() const { return greedy_; }
    void SetModifierG(bool greedy);

    // Finds the first match anywhere in the text; keeps it for Match().
    // Throws ERegExpr for an invalid pattern.
    bool Exec(std::string_view text);

    // Groups of the pattern (0 before a pattern was compiled).
    int32_t SubExprMatchCount();
    // Text of group i of the last match (0 = whole match); empty for a group
    // that took no part, an i out of range, or when the last Exec failed.
    std::string Match(int32_t i) const;
    std::string_view MatchView(int32_t i) const;

    // Back to the standard state: no pattern, greedy, no match.
    void Reset();

  private:
    void Compile();

    std::string expression_;
    bool greedy_ = true;
    bool dirty_ = false;                     // pattern or modifier changed since the last compile
    const TCompiledPattern* code_ = nullptr; // owned through cache_
    std::unique_ptr<TEngineCache> cache_;
    void* matchData_ = nullptr; // pcre2_match_data_8, sized for code_
    uint32_t matchDataPairs_ = 0;
    std::string subject_;
    bool matched_ = false;
};

// Whether the pattern matches somewhere in the text.
bool RegexMatches(std::string_view text, std::string_view pattern);
// Sets the engine's pattern and runs it; the engine keeps the match.
bool RegexExec(TRegExpr& engine, std::string_view text, std::string_view pattern);
// On a match first and second are groups 1 and 2; otherwise both are empty.
bool RegexSplitPair(std::string_view text, std::string_view pattern, std::string& first, std::string& second);
// On a match group is group n (empty when n is no group); otherwise empty.
bool RegexGroup(TRegExpr& engine, std::string_view text, std::string_view pattern, std::string& group,
                int32_t n);
// As RegexGroup with an engine of the calling thread.
bool RegexCapture(std::string_view text, std::string_view pattern, std::string& group, int32_t n);
// Clears the list; on a match adds groups 1..count in order (unset ones empty),
// or the whole match when the pattern has no group. greedy false runs this one
// call non-greedy; the engine is greedy again afterwards.
bool RegexCollect(TRegExpr& engine, TStringList& list, std::string_view text, std::string_view pattern,
                  bool greedy);

// The model readers' engine and match list. One per thread, so the readers on
// the worker and the settings reader on the main thread never share them.
extern thread_local TRegExpr LoaderRegex;
extern thread_local TStringList LoaderMatches;

// Drops the process's compiled-pattern cache (tests; memory).
void ClearRegexCache();

} // namespace cx
