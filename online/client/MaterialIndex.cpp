/*
 * Maps the online material library onto addresses and fetches its files over HTTP.
 * ParseMaterialIndex turns the index text into a flat node list whose parent indices point
 * backward. It builds each material's three addresses from a running category address and refuses
 * names that HasDotSegment flags or that exceed the index limits. Each fetch lowers the caller's
 * MaxBytes to the limit for its kind of file before calling HttpGet. DownloadMaterialTexture
 * chains FetchArchive, ReadFirstArchiveEntry, FindEmbeddedTexture and SaveEmbeddedTexture.
 */
#include "online/client/MaterialIndex.h"

#include <algorithm>
#include <optional>

#include "online/client/MaterialArchive.h"
#include "text/AsciiText.h"

namespace cx {

namespace {

// Every trailing slash is dropped, so "h/" and "h//" both give "h" and the joined address has a
// single '/'.
std::string WithoutClosingSlash(std::string s)
{
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

} // namespace

std::string MaterialBaseUrl(std::string_view root)
{
    return WithoutClosingSlash(std::string(root)) + "/Materials";
}

std::string MaterialUploadUrl(std::string_view root)
{
    return WithoutClosingSlash(std::string(root)) + "/index.php?action=matupload";
}

bool HasDotSegment(std::string_view name)
{
    std::string text(name);
    // "%252e" is "." to a server that decodes twice
    for (int round = 0; round < 4; ++round) {
        std::string decoded;
        decoded.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            // A '%' is decoded only when two hex digits follow it; "%2g" stays as it is.
            if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
                HexDigitValue(text[i + 2]) >= 0) {
                decoded += char(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
                i += 2;
            } else {
                decoded += text[i];
            }
        }
        size_t start = 0;
        // The <= also examines the empty part after a trailing separator. Both '/' and '\'
        // separate parts, so "a\..\b" yields the part "..".
        while (start <= decoded.size()) {
            size_t end = decoded.find_first_of("/\\", start);
            if (end == std::string::npos) end = decoded.size();
            const std::string_view part = std::string_view(decoded).substr(start, end - start);
            if (part == "." || part == "..") return true;
            start = end + 1;
        }
        // A round that changes nothing ends the loop, since further rounds would give the same
        // text.
        if (decoded == text) break;
        text = std::move(decoded);
    }
    return false;
}

std::vector<TMaterialIndexNode> ParseMaterialIndex(std::string_view text, std::string_view baseUrl)
{
    std::vector<TMaterialIndexNode> nodes;
    std::vector<int32_t> levels; // of each node, 1 at the top
    int64_t addressBytes = 0;
    int64_t lineNumber = 0;
    int32_t current = -1; // the current category
    // The current category's address is built from the lines themselves, not from the node tree.
    std::string currentUrl(baseUrl);
    auto refuse = [&](const std::string& why) {
        throw EMaterialIndexError("The material index " + why + " (line " + std::to_string(lineNumber) + ")");
    };
    auto add = [&](std::string name, int32_t parent, bool material) {
        // Category names are checked too, because each one becomes a path part of later addresses.
        if (HasDotSegment(name)) refuse("names an address outside the library");
        if (nodes.size() >= size_t(MaxIndexNodes))
            refuse("has more than " + std::to_string(MaxIndexNodes) + " entries");
        // A top-level node is level 1 and a child is one deeper. With MaxIndexDepth 32, a material
        // under 31 nested categories is the deepest accepted.
        const int32_t level = parent >= 0 ? levels[size_t(parent)] + 1 : 1;
        if (level > MaxIndexDepth) refuse("nests deeper than " + std::to_string(MaxIndexDepth) + " levels");
        TMaterialIndexNode n;
        n.Name = std::move(name);
        n.Parent = parent;
        n.IsMaterial = material;
        nodes.push_back(std::move(n));
        levels.push_back(level);
        return int32_t(nodes.size() - 1);
    };
    size_t start = 0;
    // The <= lets the empty rest after a final line break through once, and it is then skipped as
    // an empty line.
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = TrimControls(text.substr(start, end - start));
        // the LF of a CR LF ends no line of its own
        if (!(end == start && start > 0 && start < text.size() && text[start] == '\n' &&
              text[start - 1] == '\r'))
            ++lineNumber;
        start = end + 1;
        if (line.empty()) continue;
        // The length is measured after trimming.
        if (line.size() > MaxIndexLineLength)
            refuse("has a line of " + std::to_string(line.size()) + " bytes, \"" +
                   EscapedText(line.substr(0, 60)) + "...\"");
        if (line.starts_with("/")) {
            const std::string name(line.substr(1));
            current = add(name, -1, false);
            currentUrl = std::string(baseUrl) + "/" + name;
        } else if (line.starts_with("./")) {
            const std::string name(line.substr(2));
            // Before any category, current is -1, so add makes the node top-level while the
            // address appends to baseUrl.
            current = add(name, current, false);
            currentUrl += "/" + name;
        } else if (line.starts_with("../")) {
            const std::string name(line.substr(3));
            // The new category takes the current one's parent. Beside a top-level category, or
            // with none current, it goes to the top.
            const int32_t parent = current >= 0 ? nodes[size_t(current)].Parent : -1;
            current = add(name, parent, false);
            // one level up, but never above the library's base address
            const size_t cut = currentUrl.rfind('/');
            // Example: with base "s/Materials" and current "s/Materials/A/B", the cut gives
            // "s/Materials/A" and then "/C" is appended. When currentUrl is the base itself, the
            // base is kept.
            if (currentUrl.size() > baseUrl.size() && cut != std::string::npos && cut >= baseUrl.size())
                currentUrl.resize(cut);
            else
                currentUrl = std::string(baseUrl);
            currentUrl += "/" + name;
        } else {
            const std::string name(line);
            const std::string stem = currentUrl + "/" + name;
            // Each material costs three copies of its stem plus the suffix lengths 4 (".zip"), 4
            // (".jpg") and 11 ("_author.txt").
            addressBytes += 3 * int64_t(stem.size()) + 4 + 4 + 11;
            if (addressBytes > MaxIndexAddressBytes)
                refuse("holds more than " + std::to_string(MaxIndexAddressBytes) + " bytes of addresses");
            const int32_t leaf = add(name, current, true);
            // The reference is used before any further push_back, so it still points into nodes.
            TClountMatItem& item = nodes[size_t(leaf)].Item;
            item.URL = stem + ".zip";
            item.ThumbURL = stem + ".jpg";
            item.AuthorURL = stem + "_author.txt";
        }
    }
    return nodes;
}

std::string DecodeReplyText(std::string_view bytes)
{
    return TextAsUtf8(bytes);
}

TIndexReply FetchMaterialIndex(std::string_view baseUrl, THttpOptions options)
{
    // The caller's limit stays when it is lower.
    options.MaxBytes = std::min(options.MaxBytes, MaxIndexBytes);
    TIndexReply result;
    const THttpReply reply = HttpGet(std::string(baseUrl) + "/toc.toc", options);
    if (!reply.Ok) {
        result.Error = reply.Error;
        return result;
    }
    // Only index errors become the reply's Error; any other exception from parsing propagates.
    try {
        result.Nodes = ParseMaterialIndex(DecodeReplyText(reply.Body), baseUrl);
    } catch (const EMaterialIndexError& e) {
        result.Error = e.what();
        return result;
    }
    result.Ok = true;
    return result;
}

TPreviewReply FetchPreview(const TClountMatItem& item, THttpOptions options)
{
    TPreviewReply preview;
    // Each request gets its own copy of options, so the thumbnail cap does not shrink the author
    // text's cap.
    THttpOptions thumb = options;
    thumb.MaxBytes = std::min(options.MaxBytes, MaxThumbnailBytes);
    THttpReply reply = HttpGet(item.ThumbURL, thumb);
    // On a thumbnail failure the author text is never requested and both flags stay false.
    if (!reply.Ok) {
        preview.Error = reply.Error;
        return preview;
    }
    preview.ThumbOk = true;
    preview.Thumbnail = std::move(reply.Body);
    THttpOptions author = options;
    author.MaxBytes = std::min(options.MaxBytes, MaxAuthorTextBytes);
    reply = HttpGet(item.AuthorURL, author);
    if (!reply.Ok) {
        preview.Error = reply.Error;
        return preview;
    }
    preview.AuthorOk = true;
    preview.Author = DecodeReplyText(reply.Body);
    return preview;
}

std::optional<std::string> FetchArchive(const TClountMatItem& item, THttpOptions options,
                                        TTransferOutcome& outcome)
{
    options.MaxBytes = std::min(options.MaxBytes, MaxArchiveBytes);
    THttpReply reply = HttpGet(item.URL, options);
    // Cancelled is copied whether or not the request succeeded.
    outcome.Cancelled = reply.Cancelled;
    if (!reply.Ok) {
        outcome.Error = reply.Error;
        return std::nullopt;
    }
    return std::move(reply.Body);
}

TTextureDownload DownloadMaterialTexture(const TClountMatItem& item, const std::string& folder,
                                         THttpOptions options)
{
    TTextureDownload d;
    const std::optional<std::string> zip = FetchArchive(item, std::move(options), d);
    if (!zip) return d;
    try {
        // The entry is read under the default cap, MaxMaterialTextBytes.
        const std::optional<TEmbeddedTexture> texture = FindEmbeddedTexture(ReadFirstArchiveEntry(*zip).Data);
        // A material without texture data returns with Ok false and an empty Error.
        if (!texture) return d;
        d.TexturePath = SaveEmbeddedTexture(*texture, folder);
        d.Ok = true;
    } catch (const std::exception& e) {
        // Fetch-independent failures, from the archive, the Base64 or the file, all end up in
        // Error.
        d.Error = e.what();
    }
    return d;
}

TUploadReply SendMaterialArchive(const std::string& uploadUrl, std::string_view archive, THttpOptions options)
{
    TUploadReply u;
    TFormFile file;
    file.Field = "file";
    file.FileName = "Material.zip";
    file.ContentType = "Application/octet-string";
    file.Data = archive;
    // The reply is only searched for a marker, so its size is capped at MaxAuthorTextBytes.
    options.MaxBytes = std::min<int64_t>(options.MaxBytes, MaxAuthorTextBytes);
    const THttpReply reply = HttpPostFile(uploadUrl, file, options);
    u.Cancelled = reply.Cancelled;
    if (!reply.Ok) {
        u.Error = reply.Error;
        return u;
    }
    // Success depends only on the marker appearing anywhere in the body.
    u.Ok = reply.Body.find("!SUCCESS:") != std::string::npos;
    if (!u.Ok) u.Error = "The server did not accept the material";
    return u;
}

std::string AuthorCaption(std::string_view authorText)
{
    const std::string_view text = TrimControls(authorText);
    std::string caption = "Author:\n\n";
    // Each CR, alone or followed by LF, becomes one '\n', and a lone LF stays as it is. Example:
    // "a\r\nb\rc" gives "a\nb\nc".
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            caption += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            caption += text[i];
        }
    }
    return caption;
}

} // namespace cx
