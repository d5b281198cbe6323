// The online library's index ("toc.toc") as a server may send it, read as
// both browsers read it (the renderer's and the host extension's): every
// node hangs from a category before it, no deeper than the limit, and no
// address a material leaf is given climbs above the library's base address,
// however a server decodes it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "online/client/MaterialIndex.h"
#include "tests/fuzz/FuzzCommon.h"
#include "text/AsciiText.h"

namespace {

constexpr std::string_view kBase = "https://materials.tarnwell.example/Materials";

std::string PercentDecoded(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && cx::HexDigitValue(s[i + 1]) >= 0 &&
            cx::HexDigitValue(s[i + 2]) >= 0) {
            out += char(cx::HexDigitValue(s[i + 1]) * 16 + cx::HexDigitValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Whether the path below the base, as a server walks it ('/' and '\'
// separating, "." staying, ".." going up), ever leaves the base: after any
// number of percent-decodings.
bool ClimbsAboveBase(std::string below)
{
    for (int round = 0; round < 6; ++round) {
        int depth = 0;
        size_t start = 0;
        while (start <= below.size()) {
            size_t end = below.find_first_of("/\\", start);
            if (end == std::string::npos) end = below.size();
            const std::string_view part = std::string_view(below).substr(start, end - start);
            if (part == "..") {
                if (--depth < 0) return true;
            } else if (!part.empty() && part != ".") {
                ++depth;
            }
            start = end + 1;
        }
        const std::string decoded = PercentDecoded(below);
        if (decoded == below) break;
        below = decoded;
    }
    return false;
}

void CheckAddress(const std::string& url, const std::string& ending)
{
    using cx::fuzz::Require;
    Require(url.size() >= kBase.size() + ending.size() && url.compare(0, kBase.size(), kBase) == 0 &&
                url[kBase.size()] == '/' &&
                url.compare(url.size() - ending.size(), ending.size(), ending) == 0,
            "a material's address is the base, its categories and its name");
    Require(!ClimbsAboveBase(url.substr(kBase.size())), "no address climbs above the library's base");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace cx;
    using fuzz::Require;
    const std::string text = DecodeReplyText(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<TMaterialIndexNode> nodes;
    try {
        nodes = ParseMaterialIndex(text, kBase);
    } catch (const EMaterialIndexError&) {
        return 0; // refused whole: the browser shows the reason
    }
    Require(nodes.size() <= size_t(MaxIndexNodes), "the index holds no more nodes than the limit");
    std::vector<int32_t> level(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        const TMaterialIndexNode& n = nodes[i];
        Require(n.Parent >= -1 && n.Parent < int32_t(i), "a node's parent comes before it");
        Require(n.Parent < 0 || !nodes[size_t(n.Parent)].IsMaterial, "a node hangs from a category");
        level[i] = n.Parent < 0 ? 1 : level[size_t(n.Parent)] + 1;
        Require(level[i] <= MaxIndexDepth, "no node lies deeper than the limit");
        if (!n.IsMaterial) {
            Require(n.Item.URL.empty(), "a category has no addresses");
            continue;
        }
        CheckAddress(n.Item.URL, "/" + n.Name + ".zip");
        CheckAddress(n.Item.ThumbURL, "/" + n.Name + ".jpg");
        CheckAddress(n.Item.AuthorURL, "/" + n.Name + "_author.txt");
    }
    return 0;
}
