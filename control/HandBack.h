// Handing the materials changed in the renderer back to the host modelling
// application: "Update Sketchup model" writes every material marked Changed
// under the settings store's key "MaterialChanged", where the host's
// extension script reads them. The renderer sends no notification.
//
// Layout (value names and types are the script's interface):
//   MaterialChanged\0 .. \n-1   one key per material, in the order of the
//                               material list, its values in a fixed order
//   MaterialChanged\Filename    text: the host model's path (FileOrigin)
//   MaterialChanged\ChangeCount integer: n
// Booleans are integers 1/0, numbers 8-byte doubles. The key is deleted
// first, so values of an earlier hand-back never remain beside these.
#pragma once

#include <cstdint>

namespace cx {

struct TDocument;

class TMaterial;
class TRegistryBatch;

// The values of one material under "MaterialChanged\<index>", in order.
void AddHandBackValues(TRegistryBatch& batch, const TMaterial& m, int32_t index);

// Writes the changed materials as one operation of the store (a reader sees
// the whole list or the previous state) and returns how many were handed
// back. With none the key is left deleted. Throws ERegistryError when the
// store cannot be written. Run where the material list is stable.
int32_t HandBackChangedMaterials(const TDocument& doc);

// Whether some material is marked Changed (the action is enabled then).
bool AnyMaterialChanged(const TDocument& doc);

// The action: hands the materials back while no scene step changes them; a
// store that cannot be written is reported in an error box. Main thread.
void acUpdtSkpExecute(const TDocument& doc);

} // namespace cx
