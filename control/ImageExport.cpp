#include "control/ImageExport.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "control/CameraView.h"
#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "control/WindowPorts.h"
#include "maths/XKTVectors.h"
#include "render/PlantedBias.h"
#include "render/RenderSession.h"
#include "render/Renderer.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "store/AtomicFile.h"
#include "text/AsciiText.h"

namespace cx {

const std::vector<TFileFilter>& ImageSaveFilters()
{
    // the image class's writable formats in its order, then our HDR writer
    static const std::vector<TFileFilter> filters = {
        {"Windows Bitmap Image", {"*.bmp", "*.dib"}},
        {"Joint Photographic Experts Group Image", {"*.jpg", "*.jpeg", "*.jfif", "*.jpe"}},
        {"Portable Network Graphics", {"*.png"}},
        {"Truevision Targa Image", {"*.tga"}},
        {"Portable Gray Map", {"*.pgm"}},
        {"Portable Pixel Map", {"*.ppm"}},
        {"Portable Float Map", {"*.pfm"}},
        {"High dynamic range", {"*.hdr"}},
    };
    return filters;
}

int32_t DefaultImageFilter()
{
    const auto& f = ImageSaveFilters();
    for (size_t i = 0; i < f.size(); ++i)
        if (FilterType(f[i]) == "png") return int32_t(i);
    return 0;
}

std::string FilterType(const TFileFilter& filter)
{
    if (filter.Patterns.empty()) return "png";
    std::string t = LowerAscii(filter.Patterns.front());
    size_t i = 0;
    while (i < t.size() && (t[i] == '*' || t[i] == '.'))
        ++i;
    t.erase(0, i);
    return t.empty() ? "png" : t;
}

std::string ImageNameProposal(const std::string& modelFileName)
{
    const size_t slash = modelFileName.find_last_of('/');
    const size_t dot = modelFileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return modelFileName;
    return modelFileName.substr(0, dot);
}

bool TypeKeepsAlpha(const std::string& type)
{
    return type == "png" || type == "tga" || type == "bmp" || type == "dib";
}

TImageRect ExportRect(const TDocument& doc)
{
    TImageRect r{0, 0, std::max(doc.Camera.ViewWidth, 0), std::max(doc.Camera.ViewHeight, 0)};
    if (!doc.Settings.RenderSelection) return r;
    const int32_t left = std::clamp(std::min(doc.Settings.RecLeft, doc.Settings.RecRight), 0, r.Width);
    const int32_t right = std::clamp(std::max(doc.Settings.RecLeft, doc.Settings.RecRight), -1, r.Width - 1);
    const int32_t top = std::clamp(std::min(doc.Settings.RecTop, doc.Settings.RecBottom), 0, r.Height);
    const int32_t bottom =
        std::clamp(std::max(doc.Settings.RecTop, doc.Settings.RecBottom), -1, r.Height - 1);
    if (right < left || bottom < top) return r; // a region outside the render: the whole render
    return TImageRect{left, top, right - left + 1, bottom - top + 1};
}

std::vector<uint8_t> EncodeRadianceHdr(const TDocument& doc, const TImageRect& rect)
{
    const TFilm& film = doc.Session().Film;
    const std::string header = "#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(rect.Height) +
                               " +X " + std::to_string(rect.Width) + "\n";
    std::vector<uint8_t> out(header.size() + size_t(rect.Width) * size_t(rect.Height) * 4);
    std::memcpy(out.data(), header.data(), header.size());
    uint8_t* p = out.data() + header.size();
    const size_t w = size_t(std::max(doc.Camera.ViewWidth, 0));
    for (int32_t y = 0; y < rect.Height; ++y)
        for (int32_t x = 0; x < rect.Width; ++x, p += 4) {
            const size_t i = size_t(rect.Top + y) * w + size_t(rect.Left + x);
            const int32_t count = i < film.SampleCounts.size() ? film.SampleCounts[i] : 0;
            if (count <= 0 || i >= film.AccumBuffer.size()) {
                std::memset(p, 0, 4);
                continue;
            }
            const TVec4& s = film.AccumBuffer[i];
            const float c = float(count);
            RGBToRGBE(p, plant::Scaled(TVec3{s.x / c, s.y / c, s.z / c, 0}, plant::kHdrExport));
        }
    return out;
}

TXKTSingleImage ExportPicture(const TDocument& doc, const TImageRect& rect, bool transparent,
                              bool fromPreview)
{
    TFilm& film = doc.Session().Film;
    TXKTSingleImage picture(std::max(rect.Width, 1), std::max(rect.Height, 1));
    if (fromPreview) {
        // the preview's picture is read back as it is shown, alpha as read
        TXKTSingleImage shown = FileUi().GrabPreview();
        // no read-back: an error for the user, never an empty file
        if (shown.Empty() || shown.Width() < rect.Left + rect.Width ||
            shown.Height() < rect.Top + rect.Height)
            throw std::runtime_error("the preview gave no picture");
        picture.CopyRect(shown, rect.Left, rect.Top, rect.Width, rect.Height, 0, 0);
        picture.UpdateSize();
        return picture;
    }
    const int32_t w = film.DisplayImage.Width();
    if (!film.DisplayImage.Empty() && film.DisplayImage.Format() == TImageFormat::A8R8G8B8) {
        // The draw threads are held, but read whole pixels as they write them.
        auto* src = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(film.DisplayImage.Bits()));
        auto* dst = reinterpret_cast<uint32_t*>(picture.Bits());
        for (int32_t y = 0; y < rect.Height && rect.Top + y < film.DisplayImage.Height(); ++y)
            for (int32_t x = 0; x < rect.Width && rect.Left + x < w; ++x) {
                const uint32_t px =
                    std::atomic_ref<uint32_t>(src[size_t(rect.Top + y) * size_t(w) + size_t(rect.Left + x)])
                        .load(std::memory_order_relaxed);
                dst[size_t(y) * size_t(rect.Width) + size_t(x)] = px;
            }
    }
    // opaque means every pixel, those the developed picture does not reach too
    if (!transparent)
        for (int32_t y = 0; y < picture.Height(); ++y)
            for (int32_t x = 0; x < picture.Width(); ++x)
                picture.SetPixel32(x, y, picture.GetPixel32(x, y) | 0xFF000000u);
    picture.UpdateSize();
    return picture;
}

namespace {

std::string ExtensionOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return LowerAscii(path.substr(dot + 1));
}

// The type of the entry one of whose patterns is "*.<extension>"; empty for
// an extension no entry names.
std::string TypeOfExtension(const std::string& extension, const std::vector<TFileFilter>& filters)
{
    if (extension.empty()) return std::string();
    for (const TFileFilter& f : filters)
        for (const std::string& pattern : f.Patterns)
            if (LowerAscii(pattern) == "*." + extension) return FilterType(f);
    return std::string();
}

} // namespace

std::string UnknownImageTypeText(const std::string& extension)
{
    std::string known;
    const auto& filters = ImageSaveFilters();
    for (size_t i = 0; i < filters.size(); ++i) {
        if (i > 0) known += i + 1 == filters.size() ? " or " : ", ";
        known += "." + FilterType(filters[i]);
    }
    return "The image type \"." + extension + "\" is not known: nothing was saved.\r\nSave the image as " +
           known + ".";
}

std::string ReplaceImageText(const std::string& fileName)
{
    return "The file \"" + fileName + "\" already exists.\r\nDo you want to replace it?";
}

void acSaveImageExecute(TDocument& doc)
{
    // the running pass ends first; nothing renders until the picture is saved
    PauseGuard pause(doc, false, true);
    const std::string proposal = ImageNameProposal(MainState.ModelFileName);
    const auto& filters = ImageSaveFilters();
    std::optional<TSaveImageChoice> chosen =
        FileUi().SaveImageDialog(FolderOf(proposal), NameOf(proposal), filters, DefaultImageFilter());
    if (!chosen || chosen->FileName.empty()) return;
    const int32_t index = std::clamp(chosen->FilterIndex, 0, int32_t(filters.size()) - 1);
    std::string fileName = chosen->FileName;
    // The file is of the type its typed extension names; a name typed
    // without an extension (or with one of no entry) goes by the selected
    // entry, and a name without one gets that entry's.
    const std::string extension = ExtensionOf(fileName);
    std::string type = TypeOfExtension(extension, filters);
    // A type no writer knows is said before anything is asked or written.
    if (type.empty() && !extension.empty() && !TXKTSingleImage::IsSaveFormatSupported(fileName)) {
        MainWindow().ShowMessageDialog(UnknownImageTypeText(extension), mtError, mbOK);
        return;
    }
    if (type.empty()) type = FilterType(filters[size_t(index)]);
    const bool isHdr = type == "hdr";
    if (ExtensionOf(fileName).empty()) fileName += "." + type;
    // never over a file this run reads (the model, a texture, ...)
    if (const std::string why = OutputReplacesInput(fileName); !why.empty()) {
        MainWindow().ShowMessageDialog("Error saving image to file!\r\n\r\n" + why, mtError, mbOK);
        return;
    }
    // Asked here, once the type is known to be written (the dialog leaves
    // it to the program): a file of no known type is never asked about.
    std::error_code ec;
    if (std::filesystem::exists(fileName, ec) &&
        MainWindow().ShowMessageDialog(ReplaceImageText(fileName), mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    const bool fromPreview = MainWindow().PreviewVisible();
    bool transparent = false;
    if (!isHdr && !fromPreview && TypeKeepsAlpha(type))
        transparent = MainWindow().ShowMessageDialog("Save with transparent background?", mtConfirmation,
                                                     mbYes | mbNo) == mrYes;
    try {
        const TImageRect rect = ExportRect(doc);
        if (rect.Width < 1 || rect.Height < 1) throw std::runtime_error("no picture");
        if (isHdr) {
            const std::vector<uint8_t> bytes = EncodeRadianceHdr(doc, rect);
            WriteFileAtomic(fileName, bytes);
        } else {
            if (!TXKTSingleImage::IsSaveFormatSupported(fileName))
                throw std::runtime_error("\"" + fileName + "\" is of no format that can be written");
            ExportPicture(doc, rect, transparent, fromPreview).SaveToFileForceDir(fileName);
        }
        SaySaved("Image", fileName);
    } catch (const std::exception& e) {
        // what failed, and that the earlier file was kept
        MainWindow().ShowMessageDialog(std::string("Error saving image to file!\r\n\r\n") + e.what(), mtError,
                                       mbOK);
    }
}

} // namespace cx
