// The status window's form: one export from the save dialog to the start of
// the renderer (ExportModel), the header, settings and scene lines, the
// material blocks and the texture files. The walk over the entity lists is in
// ModelExport.cpp.

#include "extension/export/ExportForm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "extension/export/Extension.h"
#include "store/AtomicFile.h"
#include "text/AsciiText.h"

namespace fs = std::filesystem;

namespace cx::ext {

using host::THostVariant;

namespace {

// The words for the host's LengthUnit values 0 to 4, in that order.
const char* const UnitWords[] = {"inches", "feet", "millimeters", "centimeters", "meters"};

// Bytes from low to high are red, green and blue, and the top byte is ignored: 0x00336699 gives
// 'r:153 g:102 b:51'.
std::string Colour(uint32_t c)
{
    return "r:" + std::to_string(c & 0xFF) + " g:" + std::to_string((c >> 8) & 0xFF) +
           " b:" + std::to_string((c >> 16) & 0xFF);
}

const char* TrueFalse(bool b)
{
    return b ? "true" : "false";
}

// Each coordinate goes through CheckFinite with `what`, the name the value is given in its
// message.
std::string Xyz(double x, double y, double z, const std::string& what)
{
    return "x:" + G15(CheckFinite(x, what)) + " y:" + G15(CheckFinite(y, what)) +
           " z:" + G15(CheckFinite(z, what));
}

// The sun's place and time zone: the renderer computes no sun from values
// beyond these.
constexpr double MinLatitude = -90, MaxLatitude = 90;
constexpr double MinLongitude = -180, MaxLongitude = 180;
constexpr double MinZone = -12, MaxZone = 14;

// Paths written into the file use backslashes, as the map_Kd lines do: 'C:/models/a' becomes
// 'C:\models\a'.
std::string Backslashed(std::string s)
{
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

} // namespace

// The status window comes from the host's extension windows; the form reaches it only through
// view_.
TfrmMatEditor::TfrmMatEditor() : view_(ExtensionWindows().CreateStatusView(*this)) {}

TfrmMatEditor::~TfrmMatEditor() = default;

void TfrmMatEditor::ProcessMessages(int times)
{
    // Pumps the host's pending events `times` times, so the label and the cancel button stay live;
    // zero or less pumps nothing.
    for (int i = 0; i < times; ++i)
        ExtensionWindows().ProcessMessages();
}

void TfrmMatEditor::Label(const std::string& text)
{
    view_->SetLabel(text);
}

void TfrmMatEditor::PresetSaveDialog(const std::string& folder, const std::string& fileName)
{
    saveFolder_ = folder;
    // Only the file name part of saveFileName_ is later offered to the save dialog, which opens in
    // saveFolder_.
    saveFileName_ = folder.empty() ? fileName : (fs::path(folder) / fileName).string();
}

void TfrmMatEditor::Button1Click()
{
    // This only sets the flag. The write loops and ExportModel read ExportCancel, so the export
    // stops at its next check, and with the button disabled no second click can follow.
    ExtensionState.ExportCancel = true;
    view_->SetButtonEnabled(false);
}

void TfrmMatEditor::Button1MouseEnter()
{
    // While busy, the window shows the busy cursor except over the cancel button, where the normal
    // pointer comes back until the pointer leaves it.
    if (busy_) view_->SetBusyCursor(false);
}

void TfrmMatEditor::Button1MouseLeave()
{
    if (busy_) view_->SetBusyCursor(true);
}

void TfrmMatEditor::FormClose()
{
    view_->CloseWindow();
}

void TfrmMatEditor::Render()
{
    // The default cursor comes back on every way out.
    struct TCursor
    {
        TfrmMatEditor& form;
        ~TCursor()
        {
            // busy_ is cleared first, so the mouse handlers stop switching the cursor.
            form.busy_ = false;
            form.view_->SetBusyCursor(false);
        }
    } cursor{*this};
    busy_ = true;
    view_->SetBusyCursor(true);

    view_->SetButtonEnabled(false);
    Label("Preparing...");
    ProcessMessages(3);
    // Cleared before the export script runs, so that ExportModel accepts only a model named by
    // this run of the script.
    ExtensionState.ModelAnnounced = false;
    if (!RubyBridge().CallScript("exportCandelorix", std::nullopt)) {
        // The script failed before it named a model: its error goes back to
        // the host, and there is nothing to export.
        view_->CloseWindow();
        return;
    }
    ProcessMessages(3);
    ExportModel();
}

void TfrmMatEditor::CleanUp()
{
    OutFile.Abandon();
    // A cancelled export skips the host's cleanup script; events are pumped either way.
    if (!ExtensionState.ExportCancel) {
        Label("Cleaning up...");
        ProcessMessages();
        RubyBridge().CallScript("cleanCandelorix", std::nullopt);
    }
    ProcessMessages();
}

void TfrmMatEditor::ExportModel()
{
    // Every per-export table is emptied here, so nothing from an earlier export in the same form
    // carries over, and DuplicateCounter starts again at 1.
    ExtensionState.ExportCancel = false;
    DuplicateCounter = 1;
    materials_.clear();
    textures_.clear();
    blockLines_.clear();
    firstEntry_.clear();
    textureOfHandle_.clear();
    usedTextureNames_.clear();
    instanceKeys_.clear();
    nextInstanceKey_ = INT32_MAX;

    // For the ways out that write no file: the host's cleanup script still runs.
    auto finishWithoutFile = [&] {
        Label("Cleaning up...");
        ProcessMessages(2);
        RubyBridge().CallScript("cleanCandelorix", std::nullopt);
        ProcessMessages(2);
    };

    // The script must have named the model of this export; a model of an
    // earlier one, or none, is not exported.
    if (!ExtensionState.ModelAnnounced || !ExtensionState.HostModel) {
        finishWithoutFile();
        view_->ShowMessage("There is no model to export.");
        view_->CloseWindow();
        return;
    }

    // The dialog opens in the last folder with the last file name; a cancel closes the window
    // without a message.
    std::optional<std::string> chosen =
        view_->RunSaveDialog(saveFolder_, fs::path(saveFileName_).filename().string());
    if (!chosen) {
        finishWithoutFile();
        view_->CloseWindow();
        return;
    }
    saveFileName_ = *chosen;
    // Kept so that the next export opens in the folder chosen now.
    saveFolder_ = fs::path(saveFileName_).parent_path().string();

    Label("Exporting faces: 0%");
    // The cancel button is live only from here on, once writing starts; Render disabled it.
    view_->SetButtonEnabled(true);
    ProcessMessages(2);
    FacesWritten = 0;
    LastProgress = 0;
    lastPumpAt_ = 0;

    // Everything is written beside the target first: only a whole export
    // replaces the earlier model file and its textures.
    std::string failure; // the message of a failed export
    bool leftEarly = false;
    bool committed = false;
    try {
        pTextureWriter = ExtensionState.HostDocument ? ExtensionState.HostDocument->TextureWriter() : nullptr;

        const fs::path out(saveFileName_);
        // For '/work/house.cdx' the folder is 'house_textures', and its full path is
        // '/work/house_textures/'; the name alone goes into the map_Kd lines.
        texturesFolderName_ = out.stem().string() + "_textures";
        texturesFolderPath_ = (out.parent_path() / texturesFolderName_).string() + "/";
        // files lives only inside this try block: leaving it without Commit, whether by cancel or
        // by any throw, removes the staged model and textures and leaves the earlier ones as they
        // were.
        std::optional<TExportFiles> files;
        std::string reason;
        // Any refusal before the first line is written becomes `reason` and is shown as one
        // "Unable to write" message, not as an export failure.
        try {
            // never over the model the host has open, nor any file the
            // export reads (the door refuses those at every write too)
            NoteRunInputFile(ExtensionState.HostModelPath, "the host's model file");
            reason = OutputReplacesInput(saveFileName_);
            if (!reason.empty()) throw EModelWriteError(reason);
            files.emplace(saveFileName_, texturesFolderPath_);
            texturesStagingPath_ = files->TexturesFolder();
            // OutFile writes the staged model file, not saveFileName_; errno is read right after
            // the failed Create.
            if (!OutFile.Create(files->ModelFile()))
                reason = "\"" + saveFileName_ + "\" cannot be created: " + FsReason(errno) + ".";
        } catch (const EModelWriteError& e) {
            reason = e.what();
        }
        if (!reason.empty()) {
            view_->ShowMessage("Unable to write to output file.\n" + reason + KeptText());
            // The message is already shown, so no other is added after CleanUp.
            leftEarly = true;
        } else {
            WriteSettings();
            std::shared_ptr<host::IEntityProvider> entities = ExtensionState.HostModel->Entities();
            if (!entities) {
                view_->ShowMessage(FailureText("the host gives no access to the model's entities"));
                leftEarly = true;
            } else {
                WriteScenes();
                LastWrittenMode = 0;
                int32_t counter = 0;
                WriteEntityList(true, *entities, TListContext{}, counter);
                OutFile.BlankLine();
                OutFile.BlankLine();
                // The material blocks are only buffered here. The textures are written next, and
                // only then do the buffered lines go into the file, without the map_Kd line of any
                // texture found unreadable.
                WriteMaterialBlocks();
                WriteTextures();
                WriteBlockLines();
                OutFile.Line("!EOF");
                OutFile.Close();
                // A cancel anywhere before this point leaves the staged files uncommitted; the
                // file is still closed first.
                if (!ExtensionState.ExportCancel) {
                    // On a failed step, Commit throws EModelWriteError after putting back what it
                    // had moved, and it is caught below as a failure.
                    files->Commit();
                    committed = true;
                    if (const std::string leftOut = LeftOutTexturesText(); !leftOut.empty())
                        view_->ShowMessage(leftOut);
                    for (const std::string& note : files->Notes())
                        view_->ShowMessage(note);
                    Label("Starting Candelorix...");
                    ProcessMessages();
                    // The renderer is started on the final path, once the files are in place.
                    RubyBridge().CallScript("startCandelorix", saveFileName_);
                    ProcessMessages();
                }
            }
        }
    } catch (const EModelWriteError& e) {
        failure = FailureText(e.what());
    } catch (const std::exception& e) {
        // Any other exception also ends the export with the earlier files kept, as files is
        // destroyed on the way out.
        failure = FailureText(std::string("an unknown error occurred (") + e.what() + ")");
    }
    // By now files is gone, and its staging folder with it, so the staging path is cleared as
    // well.
    CleanUp();
    pTextureWriter.reset();
    texturesStagingPath_.clear();
    // The early message was already shown, so none is added here.
    if (leftEarly && failure.empty()) return;
    // A cancel that comes after the commit is not reported, because the files are already in
    // place.
    if (!failure.empty())
        view_->ShowMessage(failure);
    else if (ExtensionState.ExportCancel && !committed)
        view_->ShowMessage(FailureText("it was cancelled"));
    materials_.clear();
    textures_.clear();
    view_->CloseWindow();
}

std::string TfrmMatEditor::FailureText(const std::string& reason) const
{
    std::string text = "The model was not exported: " + reason;
    // A reason that already ends in '.' gets no second one: 'it was cancelled' becomes 'The model
    // was not exported: it was cancelled.' followed by KeptText.
    if (!text.empty() && text.back() != '.') text += '.';
    return text + KeptText();
}

std::string TfrmMatEditor::KeptText() const
{
    std::error_code ec;
    // symlink_status counts a dangling link at the path as present; an error while looking counts
    // as absent and gives no line.
    if (!fs::exists(fs::symlink_status(saveFileName_, ec))) return std::string();
    return "\n\"" + fs::path(saveFileName_).filename().string() + "\" was left as it was.";
}

void TfrmMatEditor::WriteSettings()
{
    // A missing provider or key gives a default THostVariant rather than an error.
    auto option = [&](const char* provider, const char* key) -> THostVariant {
        std::shared_ptr<host::IOptionsProvider> p = ExtensionState.HostModel->Options(provider);
        if (!p) return THostVariant();
        std::optional<THostVariant> v = p->Value(key);
        return v ? *v : THostVariant();
    };
    auto colour = [&](const char* key) {
        return static_cast<uint32_t>(option("RenderingOptions", key).AsInteger());
    };
    auto line = [&](const std::string& key, const std::string& value) {
        OutFile.Line("# " + key + " = " + value);
    };

    // The header line and the comment line below come before any key; every key line has the form
    // '# key = value'.
    OutFile.Line("[Candelorix v4.00+]");
    OutFile.BlankLine();
    // Not a settings key: the renderer reads every "# " line against its keys.
    OutFile.Line("# SketchUp model exported by Candelorix (Tarnwell Labs)");
    OutFile.BlankLine();

    line("File Origin", TrimmedField(Backslashed(ExtensionState.HostModelPath)));
    line("Textures Path", TrimmedField(Backslashed(texturesFolderPath_)));
    // A LengthUnit of 4 gives 'inches to meters'; any value outside 0 to 4 falls back to 'inches'.
    const int64_t unit = option("UnitsOptions", "LengthUnit").AsInteger();
    line("File units", std::string("inches to ") + UnitWords[unit >= 0 && unit <= 4 ? unit : 0]);
    // The view size lines appear only when the host document gives a view.
    if (ExtensionState.HostDocument)
        if (std::optional<host::TViewSize> view = ExtensionState.HostDocument->View()) {
            line("view width", std::to_string(view->width));
            line("view height", std::to_string(view->height));
        }
    // ExportCamera holds what it held before WriteScenes, which later overwrites it with each
    // scene's camera in turn.
    line("Camera FOV", G15(CheckFinite(ExtensionState.ExportCamera[0], "the camera's field of view")));
    line("Camera eye", Xyz(ExtensionState.ExportCamera[1], ExtensionState.ExportCamera[2],
                           ExtensionState.ExportCamera[3], "the camera's eye"));
    line("Camera dir", Xyz(ExtensionState.ExportCamera[4], ExtensionState.ExportCamera[5],
                           ExtensionState.ExportCamera[6], "the camera's direction"));

    line("Shadows", TrueFalse(option("ShadowOptions", "DisplayShadows").AsBool()));
    line("DST", TrueFalse(option("ShadowOptions", "DaylightSavings").AsBool()));
    const TCalendarTime t =
        SplitUnixTime(HeldShadowTime(option("ShadowOptions", "ShadowTime_time_t").AsInteger()));
    line("Year", std::to_string(t.year));
    line("Month", std::to_string(t.month));
    line("Day", std::to_string(t.day));
    line("Hour", std::to_string(t.hour));
    line("Min", std::to_string(t.minute));
    line("Sec", std::to_string(t.second));
    const std::string shadow = " of the model's shadow settings";
    // Each of these three goes through CheckRange with the limits from the top of this file and a
    // name for its message, such as 'the latitude of the model's shadow settings'.
    line("Zone", ZoneText(CheckRange(option("ShadowOptions", "TZOffset").AsDouble(), MinZone, MaxZone,
                                     "the time zone" + shadow)));
    line("Latitude", G15(CheckRange(option("ShadowOptions", "Latitude").AsDouble(), MinLatitude, MaxLatitude,
                                    "the latitude" + shadow)));
    line("Longitude", G15(CheckRange(option("ShadowOptions", "Longitude").AsDouble(), MinLongitude,
                                     MaxLongitude, "the longitude" + shadow)));

    line("BackgroundColor", Colour(colour("BackgroundColor")));
    line("HorizonColor", Colour(colour("HorizonColor")));
    line("GroundColor", Colour(colour("GroundColor")));
    line("DrawGround", TrueFalse(option("RenderingOptions", "DrawGround").AsBool()));
    line("SkyColor", Colour(colour("SkyColor")));
    line("DrawHorizon", TrueFalse(option("RenderingOptions", "DrawHorizon").AsBool()));
    line("DisplayFog", TrueFalse(option("RenderingOptions", "DisplayFog").AsBool()));
    line("FogColor", Colour(colour("FogColor")));
    line("FogStartDist",
         G15(CheckFinite(option("RenderingOptions", "FogStartDist").AsDouble(), "the fog's start distance")));
    line("FogEndDist",
         G15(CheckFinite(option("RenderingOptions", "FogEndDist").AsDouble(), "the fog's end distance")));

    // Kept on the form for later use: DisplayColorByLayer as 1 or 0, and the two face colours,
    // which are also written.
    DisplayColorByLayer = option("RenderingOptions", "DisplayColorByLayer").AsBool() ? 1 : 0;
    FaceFrontColor = colour("FaceFrontColor");
    FaceBackColor = colour("FaceBackColor");
    line("FaceFrontColor", Colour(FaceFrontColor));
    line("FaceBackColor", Colour(FaceBackColor));
    OutFile.BlankLine();
}

void TfrmMatEditor::WriteScenes()
{
    std::shared_ptr<host::IPages> pages = ExtensionState.HostModel->Pages();
    // A model without pages writes nothing here, not even the closing blank line.
    if (!pages) return;
    if (std::shared_ptr<host::IOptionsProvider> po = ExtensionState.HostModel->Options("PageOptions"))
        if (std::optional<THostVariant> delay = po->Value("TransitionTime"))
            OutFile.Line("# Scene delay = " + std::to_string(delay->AsInteger()));
    const int32_t count = pages->Count();
    for (int32_t i = 0; i < count; ++i) {
        std::shared_ptr<host::IPage> page = pages->Page(i);
        // A missing page is skipped but keeps its number, so scene numbers follow the host's page
        // index plus one.
        if (!page) continue;
        const std::string scene = "# Scene " + std::to_string(i + 1) + " ";
        // The suffix names the scene in the check messages, such as " of scene 2 'Front'" once the
        // name is added.
        std::string of = " of scene " + std::to_string(i + 1);
        if (std::optional<std::string> name = page->Name()) {
            OutFile.Line(scene + "name = " + TrimmedField(*name));
            of += " '" + TrimmedField(*name) + "'";
        }
        if (std::shared_ptr<host::ICamera> camera = page->Camera()) {
            const host::THostPoint eye = camera->Eye();
            const host::THostPoint dir = camera->Direction();
            const double fov = camera->FieldOfView();
            // After the loop, ExportCamera holds the camera of the last scene that has one.
            ExtensionState.ExportCamera = {fov, eye.x, eye.y, eye.z, dir.x, dir.y, dir.z};
            OutFile.Line(scene + "Camera eye = " + Xyz(eye.x, eye.y, eye.z, "the camera's eye" + of));
            OutFile.Line(scene + "Camera dir = " + Xyz(dir.x, dir.y, dir.z, "the camera's direction" + of));
            OutFile.Line(scene + "Camera FOV = " + G15(CheckFinite(fov, "the camera's field of view" + of)));
        }
        // Only pages that store their own shadow settings get a Shadow line.
        if (page->StoresShadowSettings())
            if (std::shared_ptr<host::IOptionsProvider> shadow = page->ShadowOptions()) {
                auto value = [&](const char* key) {
                    std::optional<THostVariant> v = shadow->Value(key);
                    return v ? *v : THostVariant();
                };
                const TCalendarTime t = SplitUnixTime(HeldShadowTime(value("ShadowTime_time_t").AsInteger()));
                OutFile.Line(scene + "Shadow = yr:" + std::to_string(t.year) +
                             " mt:" + std::to_string(t.month) + " dy:" + std::to_string(t.day) +
                             " hr:" + std::to_string(t.hour) + " mn:" + std::to_string(t.minute) +
                             " sc:" + std::to_string(t.second) +
                             " dst:" + std::to_string(value("DaylightSavings").AsInteger()) + " tz:" +
                             ZoneText(CheckRange(value("TZOffset").AsDouble(), MinZone, MaxZone,
                                                 "the time zone" + of)) +
                             " lat:" +
                             G15(CheckRange(value("Latitude").AsDouble(), MinLatitude, MaxLatitude,
                                            "the latitude" + of)) +
                             " lng:" +
                             G15(CheckRange(value("Longitude").AsDouble(), MinLongitude, MaxLongitude,
                                            "the longitude" + of)));
            }
    }
    if (count > 0) OutFile.BlankLine();
}

void TfrmMatEditor::WriteMaterialBlocks()
{
    blockLines_.clear();
    auto line = [&](std::string text, int32_t texture = -1) {
        blockLines_.emplace_back(std::move(text), texture);
    };
    // A cancel stops the blocks between materials; the file is then not committed.
    for (size_t i = 0; i < materials_.size() && !ExtensionState.ExportCancel; ++i) {
        TMaterial& m = materials_[i];
        line("[Material Begin]");
        line("  Name " + TrimmedField(m.matName));
        if (m.asMat >= 0) line("  as " + std::to_string(m.asMat));
        const uint32_t c = m.skpMat->Color();
        // Each colour byte is divided by 255, so a byte of 255 gives 1 and a byte of 0 gives 0.
        line("  Kd " + G6((c & 0xFF) / 255.0) + " " + G6(((c >> 8) & 0xFF) / 255.0) + " " +
             G6(((c >> 16) & 0xFF) / 255.0));
        // The test is written as "not >= 1", so a NaN opacity is not skipped but goes on to
        // CheckFinite.
        if (m.skpMat->UsesOpacity() && !(m.skpMat->Opacity() >= 1))
            line("  d " + G6(CheckFinite(m.skpMat->Opacity(),
                                         "the opacity of material '" + TrimmedField(m.matName) + "'")));
        if (m.texRec >= 0) {
            ProcessMessages();
            TTexture& t = textures_[static_cast<size_t>(m.texRec)];
            // Named here, before WriteTextures, so that the map_Kd line holds the final,
            // deduplicated file name the texture is written under.
            NameTexture(t);
            // Only the first material that uses a texture is recorded, for the left-out message.
            if (t.material.empty()) t.material = TrimmedField(m.matName);
            // Tagged with its texture's index, so that WriteBlockLines can drop it if the texture
            // turns out unreadable.
            line("  map_Kd " + texturesFolderName_ + "\\" + t.FileName, m.texRec);
        }
        line("[end]");
        line("");
    }
}

void TfrmMatEditor::WriteBlockLines()
{
    // Untagged lines always go out; a tagged one goes out only while its texture is readable.
    for (const auto& [text, texture] : blockLines_)
        if (texture < 0 || !textures_[static_cast<size_t>(texture)].unreadable) OutFile.Line(text);
    blockLines_.clear();
}

void TfrmMatEditor::NameTexture(TTexture& texture)
{
    // Each texture is named once; later calls keep the name it already has.
    if (texture.named) return;
    // Two materials can reduce to one file name ("a/b" and "c/b"): the later
    // one gets a number, so that no texture overwrites another.
    std::string name = TextureFileName(texture.FileName);
    const size_t dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    // Names are compared in lower case: with 'b.png' taken, 'B.png' becomes 'B_2.png', and with
    // 'b_2.png' taken too, 'B_3.png'. The number goes before the last dot, or at the end of a name
    // without one.
    for (int n = 2; usedTextureNames_.count(LowerAscii(name)) != 0; ++n)
        name = stem + "_" + std::to_string(n) + extension;
    usedTextureNames_[LowerAscii(name)] = 1;
    texture.FileName = name;
    texture.named = true;
}

void TfrmMatEditor::WriteTextures()
{
    const size_t count = textures_.size();
    for (size_t i = 0; i < count && !ExtensionState.ExportCancel; ++i) {
        TTexture& t = textures_[i];
        NameTexture(t);
        Label("Writing texture " + std::to_string(i + 1) + " of " + std::to_string(count) + " : " +
              t.FileName);
        ProcessMessages();
        // Without a texture writer no image file is written, but the texture's map_Kd line still
        // goes out.
        if (!pTextureWriter) continue;
        const std::string path = texturesStagingPath_ + t.FileName;
        // Written into the staging folder; Commit moves it into the textures folder.
        host::TTextureWrite r = pTextureWriter->WriteTexture(t.texHdl, path);
        if (r.Written) {
            // a host that says it wrote the image must have written one
            struct stat st
            {
            };
            // A path that is missing, is no regular file or is empty counts as not written, and as
            // a failure rather than an unreadable texture.
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
                r.Written = false;
                r.Unreadable = false;
                r.Reason = "the host wrote no image";
            }
        }
        if (r.Written) continue;
        if (r.Unreadable) {
            // the model goes out without it, and the user is told
            t.unreadable = true;
            t.reason = r.Reason.empty() ? std::string("it cannot be read") : r.Reason;
            // The partly written file is removed so that Commit does not move it into place.
            FsRemove(path);
            continue;
        }
        // Any other failure ends the whole export, and the staged files are then discarded.
        throw EModelWriteError("the texture \"" + t.FileName + "\" could not be written" +
                               (r.Reason.empty() ? std::string() : ": " + r.Reason));
    }
}

std::string TfrmMatEditor::LeftOutTexturesText() const
{
    std::string text;
    for (const TTexture& t : textures_) {
        if (!t.unreadable) continue;
        // One line per texture, such as '"a.png" of material 'Brick': it cannot be read.'
        text += "\n\"" + t.FileName + "\"" + (t.material.empty() ? "" : " of material '" + t.material + "'") +
                ": " + t.reason + ".";
    }
    // With no unreadable texture the text is empty, and ExportModel then shows no message.
    if (text.empty()) return text;
    return "The model was exported without these textures, which could not be read:" + text;
}

} // namespace cx::ext
