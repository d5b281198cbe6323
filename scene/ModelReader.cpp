// The model reader: LoadModel and its line dispatch (the reading itself lands
// with the line readers); for now the process-wide results of a load.

#include <string>

#include "scene/BufferedStreamReader.h"
#include "scene/ObjLoader.h"

namespace cx {

bool IsOwnModelFormat = false;
std::string FileOrigin;
std::string MtlFileName;
std::string TexturesPath;
int32_t BaseViewWidth = 0;
int32_t BaseViewHeight = 0;

std::vector<TSectionPlanes> SectionPlanes;
bool RootSections = false;

ObjLineHandler ObjLineHook = nullptr;
ObjListsReset ObjListsResetHook = nullptr;

// Folds only ASCII A to Z to lower case and compares bytes as unsigned, so "Wood.MTL" and
// "wood.mtl" are equivalent keys and MtlFilesRead keeps only one of them.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb)
            return ca < cb;
    }
    // When the texts match up to the shorter length, the shorter one sorts first, so "ab" comes
    // before "ABC".
    return a.size() < b.size();
}

ModelReadState::ModelReadState() = default;
ModelReadState::~ModelReadState() = default;
ModelReadState::ModelReadState(ModelReadState&&) noexcept = default;
ModelReadState& ModelReadState::operator=(ModelReadState&&) noexcept = default;

void ModelReadState::Reset()
{
    // The reader is moved out, the whole state is replaced by a default one, and the reader is
    // moved back, so the open file survives while every other field returns to its start value.
    auto reader = std::move(Reader);
    *this = ModelReadState{};
    Reader = std::move(reader);
}

void ResetModelReader()
{
    // ObjLineHook and ObjListsResetHook are not touched here.
    IsOwnModelFormat = false;
    FileOrigin.clear();
    MtlFileName.clear();
    TexturesPath.clear();
    BaseViewWidth = 0;
    BaseViewHeight = 0;
    SectionPlanes.clear();
    RootSections = false;
}

}  // namespace cx
