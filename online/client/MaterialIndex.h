// The online material library as the server lays it out: the index
// "toc.toc", the files of each material (archive, thumbnail, author text) and
// the upload, and the fetching of those files. Nothing of the renderer here:
// the renderer's browser and the host extension's both use it.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "online/client/Http.h"

namespace cx {

// --- where the library lives ----------------------------------------------------
// The server's root when the setting "MaterialServerURL" names none: a host
// of the reserved documentation domain, never looked up.
inline constexpr const char* DefaultMaterialServerRoot = "https://materials.tarnwell.example";
// root (the server's address, a setting of each program) + "/Materials"
std::string MaterialBaseUrl(std::string_view root);
// root + "/index.php?action=matupload"
std::string MaterialUploadUrl(std::string_view root);

// --- the index ----------------------------------------------------------------------
// The three addresses of a material leaf.
struct TClountMatItem
{
    std::string URL;       // the material archive, ".zip"
    std::string ThumbURL;  // the thumbnail, ".jpg"
    std::string AuthorURL; // the author text, "_author.txt"
};

// One node of the category tree, in the order the index gives them; a
// node's parent comes before it.
struct TMaterialIndexNode
{
    std::string Name;
    int32_t Parent = -1;     // index into the list; -1 for a top-level node
    bool IsMaterial = false; // a leaf with Item; else a category
    TClountMatItem Item;
};

// What an index may cost: far above a real library, low enough that a
// hostile index costs little memory and time and no deep recursion in the
// windows' trees. Levels count every node, a material too.
inline constexpr int32_t MaxIndexDepth = 32;
inline constexpr int32_t MaxIndexNodes = 50000;
inline constexpr int64_t MaxIndexAddressBytes = int64_t(8) << 20; // the three addresses of every material
inline constexpr size_t MaxIndexLineLength = 4096;                // a category's or material's name

// An index that exceeds a limit or names an address outside the library.
class EMaterialIndexError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// Reads the index text: each line trimmed, empty lines skipped; "/Name" a
// top-level category, "./Name" a sub-category of the current one, "../Name"
// a category beside the current one, any other line a material of the
// current category. Lines that have no category to hang from (a material or
// "./" before any category, "../" beside a top-level one) go to the top
// level, and addresses never climb above baseUrl. Throws EMaterialIndexError,
// naming the line, when the index exceeds a limit above or a name has a "."
// or ".." path part (also percent-encoded or with '\' as separator), which
// would lead the address out of the library.
std::vector<TMaterialIndexNode> ParseMaterialIndex(std::string_view text, std::string_view baseUrl);

// The name has a "." or ".." part between '/' or '\' separators, after
// percent-decoding (repeatedly, as a server might).
bool HasDotSegment(std::string_view name);

// Text of a reply: a UTF-8 byte-order mark is dropped, UTF-16 text becomes
// UTF-8 (TextAsUtf8); anything else stays as it came.
std::string DecodeReplyText(std::string_view bytes);

// --- fetching --------------------------------------------------------------------------
// Limits of the library's files.
inline constexpr int64_t MaxIndexBytes = int64_t(4) << 20;
inline constexpr int64_t MaxThumbnailBytes = int64_t(8) << 20;
inline constexpr int32_t MaxThumbnailSide = 4096;
inline constexpr int64_t MaxAuthorTextBytes = int64_t(64) << 10;
inline constexpr int64_t MaxArchiveBytes = int64_t(32) << 20; // above the upload limit

struct TIndexReply
{
    bool Ok = false;
    std::string Error;
    std::vector<TMaterialIndexNode> Nodes;
};
// GET base + "/toc.toc" and parse it.
TIndexReply FetchMaterialIndex(std::string_view baseUrl, THttpOptions options = {});

// The preview of a material: the thumbnail, then (only when that came) the
// author text.
struct TPreviewReply
{
    bool ThumbOk = false;
    std::string Thumbnail; // picture bytes
    bool AuthorOk = false;
    std::string Author; // decoded text
    std::string Error;  // of the author text, when the thumbnail came
};
TPreviewReply FetchPreview(const TClountMatItem& item, THttpOptions options = {});

// How a transfer of the library ended.
struct TTransferOutcome
{
    bool Ok = false;
    bool Cancelled = false;
    std::string Error;
};

// The material's archive; nothing, with the reason in outcome, on failure.
std::optional<std::string> FetchArchive(const TClountMatItem& item, THttpOptions options,
                                        TTransferOutcome& outcome);

// The texture of a downloaded material (the host extension's use): the
// first embedded texture, decoded into a new file in folder.
struct TTextureDownload : TTransferOutcome
{
    std::string TexturePath; // Error is empty when the material simply has no texture
};
TTextureDownload DownloadMaterialTexture(const TClountMatItem& item, const std::string& folder,
                                         THttpOptions options = {});

// Sends an upload archive; it succeeded when the server answered with status
// 200 and a text that contains "!SUCCESS:".
struct TUploadReply : TTransferOutcome
{
};
TUploadReply SendMaterialArchive(const std::string& uploadUrl, std::string_view archive,
                                 THttpOptions options = {});

// The author label's text once the author text arrived: "Author:", two line
// breaks and the trimmed text (its line breaks as "\n").
std::string AuthorCaption(std::string_view authorText);

} // namespace cx
