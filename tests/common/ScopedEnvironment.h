#pragma once
// Environment variables a test sets or removes for its own time: each is
// put back as the test found it (set to its value, or removed) when the
// scope ends, the last change first. A test that left one changed would
// change the tests after it in the same process (tests/isolation/
// TestProcess.cpp fails it).

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>

namespace cx::test_support {

class TScopedEnvironment
{
  public:
    TScopedEnvironment() = default;
    TScopedEnvironment(const TScopedEnvironment&) = delete;
    TScopedEnvironment& operator=(const TScopedEnvironment&) = delete;
    ~TScopedEnvironment() { PutBack(); }

    // Sets `name` to `value`, or removes it when `value` is null.
    void Set(const std::string& name, const char* value)
    {
        const char* was = std::getenv(name.c_str());
        kept_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    void Set(const std::string& name, const std::string& value) { Set(name, value.c_str()); }
    void Remove(const std::string& name) { Set(name, nullptr); }

    // Puts back every variable changed so far (before the scope ends: a
    // fixture that must do it before its folder goes).
    void PutBack()
    {
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
        kept_.clear();
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

} // namespace cx::test_support
