/*
 * Builds the grass material sub-frame from a table of slider ranges, converting the length rows
 * into the model unit and grouping the sliders as min/max pairs. A pair rule in SetSliderValue
 * keeps each min at or below its max. LoadMaterial copies the edited material's grass settings, or
 * a library's, into the controls inside an updating scope. During that scope, UpdateBladeCount and
 * ControlsDiffer stay silent. DoApply may ask the user to confirm a large polygon count, writes
 * the controls into the material, and passes its pause on to StartGrassUpdate. The conversion
 * overrides either turn the grass into a built-in kind or load a library definition.
 */
#include "editors/widgets/GrassMaterial.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include "control/Pause.h"
#include "control/WindowPorts.h"
#include "editors/core/MaterialConversions.h"
#include "editors/widgets/GrassUpdate.h"
#include "formats/MaterialFile.h"
#include "render/RenderSession.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Helpers.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/TexCoords.h"

namespace cx {

namespace {

// The sliders of the table with their hints; ranges, defaults and captions
// from the material's rows (scene/SettingsTable.h), lengths in inches.
struct TGrassSlider
{
    // The slider's range, default and caption, as built from the material's table row.
    TSliderRange range;
    // The tooltip text given to the slider.
    const char* hint;
};
// Row i of this table fills targets[i] in the constructor, so the two arrays must keep the same
// order. That is why TipCutOff comes before Sections here. The density slider is not in this table
// because its caption depends on the unit.
const TGrassSlider kSliders[] = {
    {MaterialSlider("XKTPanel1", "BladeLengthMin", "min = %.2f %s", 0.1f),
     "The minimum length of each blades"},
    {MaterialSlider("XKTPanel2", "BladeLengthMax", "max = %.2f %s", 0.1f),
     "The maximum length of each blades"},
    {MaterialSlider("XKTPanel3", "BaseWidthMin", "min = %.2f %s", 0.1f),
     "The minimum width of each blade's base"},
    {MaterialSlider("XKTPanel4", "BaseWidthMax", "max = %.2f %s", 0.1f),
     "The maximum width of each blade's base"},
    {MaterialSlider("XKTPanel5", "TiltMin", "min = %.0f°", 1), "Minimum bending angle"},
    {MaterialSlider("XKTPanel6", "TiltMax", "max = %.0f°", 1), "Maximum bending angle"},
    {MaterialSlider("XKTPanel7", "GravityMinX", "X min = %.0f°", 1), "Minimum blade tilt side to side."},
    {MaterialSlider("XKTPanel8", "GravityMaxX", "X max = %.0f°", 1), "Maximum blade tilt  side to side."},
    {MaterialSlider("XKTPanel9", "GravityMinY", "Y min = %.0f°", 1), "Minimum blade tilt front to back."},
    {MaterialSlider("XKTPanel10", "GravityMaxY", "Y max = %.0f°", 1), "Maximum blade tilt  front to back."},
    {MaterialSlider("XKTPanel11", "GravityMinZ", "Z min = %.0f°", 1),
     "Minimum blade rotation on the axis the blade grow."},
    {MaterialSlider("XKTPanel12", "GravityMaxZ", "Z max = %.0f°", 1),
     "Maximum blade rotation on the axis the blade grow."},
    {MaterialSlider("XKTPanel15", "TipCutOff", "%.0f%%", 1),
     "How often the tip is cutoff\nand how much is cutoff."},
    {MaterialSlider("XKTPanel14", "Sections", "Blade sections = %.0f", 1),
     "How many section in a blade.\nUsed for smooth bending."},
};

} // namespace

TfrmGrassMaterial::TfrmGrassMaterial(TDocument& doc, const TEditedMaterial& edited, QWidget* parent)
    : TMaterialFrame(doc, mkGrass, edited, parent)
{
    setObjectName("frmGrassMaterial");
    AddHeaderRows();
    const TModelUnit unit = doc.ModelUnit.load();

    TXKTPanel** targets[] = {&LengthMinSlider,    &LengthMaxSlider,    &WidthMinSlider,
                             &WidthMaxSlider,     &TiltMinSlider,      &TiltMaxSlider,
                             &RotationXMinSlider, &RotationXMaxSlider, &RotationYMinSlider,
                             &RotationYMaxSlider, &RotationZMinSlider, &RotationZMaxSlider,
                             &TipCutOffSlider,    &SectionsSlider};
    // One pass over the table creates every slider in it and stores each one through its member
    // pointer.
    for (size_t i = 0; i < std::size(kSliders); ++i) {
        TSliderRange range = kSliders[i].range;
        // Only length rows are converted; the angle, percentage and count rows stay as they are in
        // the table.
        if (range.length) {
            // range and default in the model unit; the minimum 0.01 stays
            range.max = ConvertLength(range.max, muInch, unit);
            range.defaultValue = ConvertLength(range.defaultValue, muInch, unit);
        }
        *targets[i] = MakeSlider(range);
        (*targets[i])->setToolTip(kSliders[i].hint);
    }

    // MakeGroup fills in lengthRows through the reference, so it points at the group's layout
    // afterwards.
    QVBoxLayout* lengthRows = nullptr;
    BladeLengthGroup = MakeGroup("Blade Length:", lengthRows);
    lengthRows->addWidget(SideBySide(BladeLengthGroup, LengthMinSlider, LengthMaxSlider));
    LengthRandom = new QButtonGroup(this);
    auto* random = new QWidget(BladeLengthGroup);
    auto* rv = new QVBoxLayout(random);
    rv->setContentsMargins(0, 0, 0, 0);
    rv->setSpacing(0);
    // The button ids 0 to 2 are the lengthRandom values that Controls returns and that
    // LoadMaterial checks.
    const char* choices[] = {"Random range", "Taller where lighter", "Taller where darker"};
    for (int i = 0; i < 3; ++i) {
        rgLengthRnd[i] = new QRadioButton(choices[i], random);
        rgLengthRnd[i]->setToolTip(
            "Blade length using random range or based\non the luminance of the texture.");
        LengthRandom->addButton(rgLengthRnd[i], i);
        rv->addWidget(rgLengthRnd[i]);
    }
    // The first choice starts checked, so checkedId has a valid id before any material is loaded.
    rgLengthRnd[0]->setChecked(true);
    lengthRows->addWidget(random);
    FrameLayout()->addWidget(BladeLengthGroup);

    QVBoxLayout* widthRows = nullptr;
    QGroupBox* widthGroup = MakeGroup("Base Width:", widthRows);
    widthRows->addWidget(SideBySide(widthGroup, WidthMinSlider, WidthMaxSlider));
    FrameLayout()->addWidget(widthGroup);

    QVBoxLayout* tiltRows = nullptr;
    QGroupBox* tiltGroup = MakeGroup("Tilt Angle:", tiltRows);
    tiltRows->addWidget(SideBySide(tiltGroup, TiltMinSlider, TiltMaxSlider));
    FrameLayout()->addWidget(tiltGroup);

    QVBoxLayout* rotationRows = nullptr;
    QGroupBox* rotationGroup = MakeGroup("Blade Rotation:", rotationRows);
    rotationRows->addWidget(SideBySide(rotationGroup, RotationXMinSlider, RotationXMaxSlider));
    rotationRows->addWidget(SideBySide(rotationGroup, RotationYMinSlider, RotationYMaxSlider));
    // The Z row is kept as a member so that the gravity checkbox can disable it as a whole.
    RotationZPanel = SideBySide(rotationGroup, RotationZMinSlider, RotationZMaxSlider);
    rotationRows->addWidget(RotationZPanel);
    GravityBox = new QCheckBox("Apply gravity force", rotationGroup);
    GravityBox->setToolTip("Apply gravity force on each blades.\nUse X and Y to change force.\nSetting Tilt "
                           "to zero is recommended.");
    rotationRows->addWidget(GravityBox);
    FrameLayout()->addWidget(rotationGroup);

    QVBoxLayout* tipRows = nullptr;
    QGroupBox* tipGroup = MakeGroup("Tip Cut-off", tipRows);
    tipRows->addWidget(TipCutOffSlider);
    FrameLayout()->addWidget(tipGroup);

    // the density's caption names the unit before its value; its drag speed
    // and decimals follow the unit like a length's, a typed unit does not
    const std::string densityFormat = "Blades per sq/" + ModelUnitName(unit) + " = %.2f";
    // The caption includes the unit's name, for example "Blades per sq/m = %.2f" when
    // ModelUnitName gives "m".
    DensitySlider = MakeSlider(MaterialSlider("XKTPanel13", "BladesPerSqFt", densityFormat.c_str(), 1), this);
    // AdjustLengthSlider changes the caption format and the drag precision in place.
    AdjustLengthSlider(DensitySlider->UserTextFormat, DensitySlider->DragPrecision, unit);
    DensitySlider->setToolTip("How many blades to produce per square area");
    FrameLayout()->addWidget(DensitySlider);
    FrameLayout()->addWidget(SectionsSlider);
    BladeCountLabel = new QLabel("Total = 0", this);
    BladeCountLabel->setToolTip("How many blades (faces) will be created using the above settings");
    FrameLayout()->addWidget(BladeCountLabel);

    // idClicked fires only on user clicks, so checking a button while loading does not recount.
    connect(LengthRandom, &QButtonGroup::idClicked, this, [this] { UpdateBladeCount(); });
    // Unlike idClicked, toggled also fires while loading, but UpdateBladeCount returns early while
    // the frame is updating.
    connect(GravityBox, &QCheckBox::toggled, this, [this] { GravityChange(); });
    AddFooterRow(false);
    ApplyButton->setToolTip("Save the changes and create the blades (faces)");
    // The first load takes the edited material itself, not a library's settings.
    LoadMaterial(false);
}

TfrmGrassMaterial::~TfrmGrassMaterial() = default;

TXKTPanel* TfrmGrassMaterial::PairOf(const TXKTPanel* s, bool& isMin) const
{
    // Only these six pairs are linked; the tip, density and sections sliders have no partner.
    const std::pair<TXKTPanel*, TXKTPanel*> pairs[] = {
        {LengthMinSlider, LengthMaxSlider},       {WidthMinSlider, WidthMaxSlider},
        {TiltMinSlider, TiltMaxSlider},           {RotationXMinSlider, RotationXMaxSlider},
        {RotationYMinSlider, RotationYMaxSlider}, {RotationZMinSlider, RotationZMaxSlider}};
    for (const auto& [lo, hi] : pairs) {
        if (s == lo) {
            isMin = true;
            return hi;
        }
        if (s == hi) {
            isMin = false;
            return lo;
        }
    }
    // If the slider is not paired, the result is nullptr and isMin is left untouched.
    return nullptr;
}

void TfrmGrassMaterial::SetSliderValue(TXKTPanel* s, float v)
{
    bool isMin = false;
    // This clamp also applies while the frame is updating, so LoadMaterial switches it off through
    // pairRule_. For example, with a length max of 2, setting the min to 3 leaves the min at 2.
    if (pairRule_) {
        // a min never above its max, a max never below its min
        if (const TXKTPanel* other = PairOf(s, isMin))
            v = isMin ? std::min(v, other->UserValue) : std::max(v, other->UserValue);
    }
    TSettingsFrame::SetSliderValue(s, v);
}

TGrassControls TfrmGrassMaterial::Controls() const
{
    TGrassControls c;
    // checkedId returns -1 when no button is checked, and that case is stored as 0, the random
    // range.
    c.lengthRandom = std::max(0, LengthRandom->checkedId());
    c.lengthMin = LengthMinSlider->UserValue;
    c.lengthMax = LengthMaxSlider->UserValue;
    c.widthMin = WidthMinSlider->UserValue;
    c.widthMax = WidthMaxSlider->UserValue;
    c.tiltMin = TiltMinSlider->UserValue;
    c.tiltMax = TiltMaxSlider->UserValue;
    c.xMin = RotationXMinSlider->UserValue;
    c.xMax = RotationXMaxSlider->UserValue;
    c.yMin = RotationYMinSlider->UserValue;
    c.yMax = RotationYMaxSlider->UserValue;
    c.zMin = RotationZMinSlider->UserValue;
    c.zMax = RotationZMaxSlider->UserValue;
    c.tipCutOff = TipCutOffSlider->UserValue;
    c.density = DensitySlider->UserValue;
    c.sections = SectionsSlider->UserValue;
    c.gravity = GravityBox->isChecked();
    return c;
}

void TfrmGrassMaterial::ShowCount()
{
    const TMaterial* m = CurrentMaterial();
    // If there is no current material, the label keeps its last text.
    if (!m) return;
    BladeCountLabel->setText(QString::fromStdString(
        BladeCountCaption(GrassBladeCount(doc_, *m, DensitySlider->UserValue, SectionsSlider->UserValue))));
}

void TfrmGrassMaterial::LoadMaterial(bool fromLibrary)
{
    // Once set, this flag makes ControlsDiffer report a difference whatever the values, until
    // DoApply clears it.
    fromLibrary_ = fromLibrary;
    const TMaterial* src = Source(fromLibrary);
    // If the source is missing or has no grass settings, neither the controls nor Apply's state
    // change.
    if (!src || !src->GrassSettings) return;
    {
        TUpdatingScope updating(*this);
        const TGrassControls c = GrassControlsOf(*src->GrassSettings);
        rgLengthRnd[std::clamp(c.lengthRandom, 0, 2)]->setChecked(true);
        // The max is set with the pair rule off, so it is not clamped to the old min; then the min
        // is clamped to the new max. For example, with an old min of 5, loading a min of 1 and a
        // max of 3 would otherwise leave the max at 5. A stored min of 4 with a max of 3 loads as
        // 3 and 3.
        auto pair = [this](TXKTPanel* lo, TXKTPanel* hi, float a, float b) {
            pairRule_ = false;
            SetSliderValue(hi, b);
            pairRule_ = true;
            SetSliderValue(lo, a);
        };
        pair(LengthMinSlider, LengthMaxSlider, c.lengthMin, c.lengthMax);
        pair(WidthMinSlider, WidthMaxSlider, c.widthMin, c.widthMax);
        pair(TiltMinSlider, TiltMaxSlider, c.tiltMin, c.tiltMax);
        pair(RotationXMinSlider, RotationXMaxSlider, c.xMin, c.xMax);
        pair(RotationYMinSlider, RotationYMaxSlider, c.yMin, c.yMax);
        pair(RotationZMinSlider, RotationZMaxSlider, c.zMin, c.zMax);
        SetSliderValue(DensitySlider, c.density);
        SetSliderValue(SectionsSlider, c.sections);
        SetSliderValue(TipCutOffSlider, c.tipCutOff);
        GravityBox->setChecked(c.gravity);
        // This is set directly because GravityChange does nothing to the count while the frame is
        // updating.
        RotationZPanel->setEnabled(!c.gravity);
        // The count is shown here because UpdateBladeCount returns early inside this scope.
        ShowCount();
    }
    // This runs after the scope ends, so ControlsDiffer no longer returns its updating false.
    ApplyButton->setEnabled(ControlsDiffer());
}

bool TfrmGrassMaterial::ControlsDiffer()
{
    if (Updating()) return false;
    const TMaterial* m = CurrentMaterial();
    if (!m) return false;
    // Library settings always count as a change; otherwise the controls are compared with the
    // stored grass.
    return fromLibrary_ || GrassControlsDiffer(Controls(), *m);
}

void TfrmGrassMaterial::UpdateBladeCount()
{
    if (Updating()) return;
    ShowCount();
    // Apply is enabled only when there is a current material and the controls differ from it.
    ApplyButton->setEnabled(CurrentMaterial() && ControlsDiffer());
}

void TfrmGrassMaterial::GravityChange()
{
    RotationZPanel->setEnabled(!GravityBox->isChecked());
    UpdateBladeCount();
}

void TfrmGrassMaterial::DoApply()
{
    TMaterial* m = CurrentMaterial();
    if (!m) return;
    PauseGuard pause(doc_, true, true);
    // Cloud settings are taken only when the values came from a library and the document has a
    // cloud material.
    const bool library = fromLibrary_ && doc_.CloudMaterial;
    if (library) TakeCloudSettings(*m);
    if (m->RecreateUV) RecreateUVs(doc_.Scene, *m, true, doc_.ModelUnit.load());
    const TGrassControls c = Controls();
    // An empty question means no confirmation is needed. If the user answers No or closes the
    // dialog, the function returns, and the pause ends with the guard.
    const std::string question = GrassPolygonQuestion(TotalGrassBladeCount(doc_, *m, c));
    if (!question.empty() && ShowMessageDialog(question, mtConfirmation, mbYes | mbNo) != mrYes) return;
    // the dialog ran the event loop: the material may have gone meanwhile
    m = CurrentMaterial();
    if (!m) return;
    // From here on, the change is committed: Apply greys out until the controls differ again.
    doc_.State.SettingsChanged = true;
    ApplyButton->setEnabled(false);
    WriteGrassControls(c, *m);
    // Aliases of the material receive the same grass settings.
    CopyToAliases(doc_, *m);
    if (library) emit MaterialReplaced();
    // After the apply, the controls count as the material's own values again.
    fromLibrary_ = false;
    // the worker grows the grass while the pause stays open
    StartGrassUpdate(doc_, guGrassFrame, pause.HandOver());
}

void TfrmGrassMaterial::ConvertToBuiltIn(TMaterialKind kind)
{
    TMaterial* m = CurrentMaterial();
    if (!m) return;
    PauseGuard pause(doc_, true, true);
    // This is taken before the conversion and decides whether grass must be grown again after it.
    const bool hadBlades = MaterialHasBlades(*m);
    if (kind == mkStandard)
        ConvertGrassToStandard(doc_, *m);
    else if (kind == mkEmitter)
        ConvertGrassToEmitter(doc_, *m);
    else
        return;
    CopyToAliases(doc_, *m);
    emit MaterialReplaced();
    doc_.State.RestartPending = 1;
    // If there were blades, the pause goes to the grass update, and the light channels are
    // refreshed afterwards for an emitter. Without blades, the lights are refreshed at once and
    // the pause ends with this function.
    FinishConversion(doc_, pause, hadBlades, kind == mkEmitter);
}

void TfrmGrassMaterial::ConvertToLibrary(const std::string& definitionFile)
{
    TMaterial* m = CurrentMaterial();
    if (!m) return;
    // Only non-emitting grass takes this path; every other material goes through the base
    // conversion.
    if (m->IsGrass && !m->Emitting) {
        // The usual case: the controls show the library's grass, the
        // material takes the library's pictures at once, its grass settings
        // wait for Apply.
        PauseGuard pause(doc_, true, true);
        // A copy of the current settings is kept, so a failed read can put them back.
        TMaterial kept(m->Name);
        CopyMaterialSettings(*m, kept);
        TReadNotes notes;
        // The definition is read straight into the material; any notes from the reader are shown
        // whether or not it succeeds.
        const bool read = ReadMaterialFile(doc_.Settings, doc_.Scene, doc_.Session().Control, *m,
                                           definitionFile, true, notes, doc_.ModelUnit.load());
        WorkerReports().ShowNotes(notes);
        if (!read) {
            CopyMaterialSettings(kept, *m);
            return;
        }
        // The controls now show the library's grass read into the material, before the old
        // settings come back.
        LoadMaterial(false);
        // Only the texture and normal map fields are taken from the library. After the copy back,
        // the material keeps its old grass and gains the new pictures, so the controls differ and
        // Apply stores the library's grass.
        kept.TextureFileName = m->TextureFileName;
        kept.TextureImage = m->TextureImage;
        kept.TextureIndex = m->TextureIndex;
        kept.HasTexture = m->HasTexture;
        kept.TextureWidth = m->TextureWidth;
        kept.TextureHeight = m->TextureHeight;
        kept.TextureMinLuminance = m->TextureMinLuminance;
        kept.TextureMaxLuminance = m->TextureMaxLuminance;
        kept.NormalFileName = m->NormalFileName;
        kept.NormalMapImage = m->NormalMapImage;
        kept.NormalMapIndex = m->NormalMapIndex;
        kept.IsNormalMap = m->IsNormalMap;
        CopyMaterialSettings(kept, *m);
        CopyToAliases(doc_, *m);
        ApplyButton->setEnabled(ControlsDiffer());
        return;
    }
    // The base class handles non-grass and emitting materials.
    TMaterialFrame::ConvertToLibrary(definitionFile);
}

} // namespace cx
